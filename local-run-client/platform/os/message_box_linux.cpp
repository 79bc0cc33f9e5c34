// GTK is looked up when the first box is shown, not when the program starts:
// the updater and the command-line tools run without it, and a machine without
// a display falls back to standard error.
#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <mutex>

#include "platform/os/message_box.h"
#include "utils/log.h"

namespace quorvel::os {
namespace {

// The GTK functions in use, as pointers. decltype takes only their types from the header, so the
// program needs no link to the library.
struct Gtk {
  decltype(&gtk_init_check) initCheck = nullptr;
  decltype(&gtk_message_dialog_new) dialogNew = nullptr;
  decltype(&gtk_window_set_title) setTitle = nullptr;
  decltype(&gtk_window_set_keep_above) keepAbove = nullptr;
  decltype(&gtk_dialog_run) run = nullptr;
  decltype(&gtk_widget_destroy) destroy = nullptr;
  decltype(&gtk_events_pending) eventsPending = nullptr;
  decltype(&gtk_main_iteration) mainIteration = nullptr;
  // Set only when every pointer was found and GTK could open the display; the pointers must not be
  // called otherwise.
  bool ready = false;
};

// Either variable is enough, for X11 or Wayland; one that is set but empty counts as missing.
bool displayAvailable() {
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

template <typename Fn>
bool resolve(void* lib, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(::dlsym(lib, name));
  return fn != nullptr;
}

// Loads once per process, and the outcome is final: after a failure, later boxes go to the log
// without another try. The library is never closed, because the pointers lead into it.
const Gtk& gtk() {
  static Gtk g;
  static std::once_flag once;
  std::call_once(once, [] {
    if (!displayAvailable()) return;
    void* lib = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) return;
    // The order matters: && stops at the first missing function, so initCheck is called only after
    // all of them were found.
    g.ready = resolve(lib, "gtk_init_check", g.initCheck) && resolve(lib, "gtk_message_dialog_new", g.dialogNew) &&
              resolve(lib, "gtk_window_set_title", g.setTitle) &&
              resolve(lib, "gtk_window_set_keep_above", g.keepAbove) && resolve(lib, "gtk_dialog_run", g.run) &&
              resolve(lib, "gtk_widget_destroy", g.destroy) && resolve(lib, "gtk_events_pending", g.eventsPending) &&
              resolve(lib, "gtk_main_iteration", g.mainIteration) && g.initCheck(nullptr, nullptr);
  });
  return g;
}

}  // namespace

void showSystemErrorBox(const std::string& title, const std::string& text) {
  const Gtk& g = gtk();
  if (!g.ready) {
    log::warn("{}\n{}", title, text);
    return;
  }
  // The text is passed as an argument to "%s", so a percent sign in it is shown as it is.
  GtkWidget* dialog = g.dialogNew(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  g.setTitle(reinterpret_cast<GtkWindow*>(dialog), title.c_str());
  g.keepAbove(reinterpret_cast<GtkWindow*>(dialog), TRUE);
  g.run(reinterpret_cast<GtkDialog*>(dialog));
  // No main loop runs here, so the events still pending are worked off by hand; otherwise the
  // closed window could stay on the screen.
  g.destroy(dialog);
  while (g.eventsPending()) g.mainIteration();
}

}  // namespace quorvel::os
