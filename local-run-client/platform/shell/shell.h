#pragma once
// The desktop shell: one window showing the embedded front end, the program's
// operations bound to the page, events from the back end to the page, and the
// few window operations the program needs. The browser mode offers the same
// page and bridge to a local browser instead of a window.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/page_opener.h"
#include "utils/embedded_files.h"
#include "utils/error.h"
#include "utils/event_sink.h"
#include "utils/json.h"

namespace quorvel::shell {

// A bound operation: takes the page's argument list (a JSON array) and returns
// its JSON result (null when it has none) or the error whose text the page sees.
using Operation = std::function<Result<json::Value>(const json::Value& args)>;

struct Binding {
  std::string name;
  Operation op;
};

// What the start-up hook receives and the program keeps: events to the page
// and the window operations. Every member may be called from any thread.
class Context : public EventSink {
 public:
  virtual void showWindow() = 0;
  virtual void unminimiseWindow() = 0;
  virtual void setAlwaysOnTop(bool on) = 0;
  // Ends the shell: the shut-down hook runs and the run call returns.
  virtual void quit() = 0;
};

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct Options {
  std::string title;
  int width = 960;
  int height = 600;
  bool resizable = false;
  Colour background;
  EmbeddedFiles assets;
  std::vector<Binding> bindings;
  std::function<void(Context&)> startup;
  std::function<void(Context&)> shutdown;
};

// Runs the window until the program quits.
Status runWindow(const Options& options);

struct BrowserOptions {
  // Called with the page's address once the server listens.
  std::function<void(const std::string& url)> onListening;
  // Opens the page in the user's browser (through a file only the user can
  // read: the address carries the token), at the start and at showWindow().
  bool openBrowser = true;
  // Each request must arrive, and its answer leave, within this.
  std::chrono::milliseconds requestTimeout{10000};
  // Connections held at once; at the cap the oldest one without the token makes room.
  std::size_t maxConnections = 128;
  // Replies and events a page has not read yet; a page that lets more pile up is cut off.
  std::size_t maxPendingBytes = 16u << 20;
  // Shown as an app window of its own where the system has a browser for it.
  std::optional<AppWindow> appWindow;
  // When set, the program ends once no page has been connected for this long
  // (the page's window was closed; a reload comes back well within it).
  std::chrono::milliseconds endWhenPageGone{0};
};

// Serves the same page and bridge on a loopback port until the program quits
// (quit(), or a signal of quitSignals()).
Status runBrowser(const Options& options, const BrowserOptions& browser);

}  // namespace quorvel::shell
