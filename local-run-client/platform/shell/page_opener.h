#pragma once
// How the browser mode puts its page in front of the user: in the system's
// browser, or (where the system has a browser that can) in an app window of
// its own, which the program then finds by its title to raise it.

#include <filesystem>
#include <string>

#include "utils/error.h"
#include "utils/log.h"

namespace quorvel::shell {

struct AppWindow {
  std::string title;
  int width = 960;
  int height = 600;
  // The browser profile of the app window, which keeps its size and settings apart.
  std::filesystem::path profile;
};

// False where no page can be shown (no graphical display).
bool canOpenPages();

// Opens `page` (a file that sends the browser on to the program's address):
// as `appWindow` when it is given and the system has a browser for it, else in
// the default browser. It returns at once; the browser may run long after us.
void openPage(const std::filesystem::path& page, const AppWindow* appWindow);

// Tells the person at the terminal that no browser could be opened, and why.
inline void reportPageNotOpened(const Error& why) {
  log::warn("无法自动打开浏览器（{}），请手动打开程序给出的地址", why);
}

// Ends the app window that openPage started, with everything its browser
// started; a page in the user's own browser stays. The window also ends when
// this process ends, however it ends.
void closeAppWindow();

// The app window titled `title` that openPage started, shown and given the
// focus; false when no such window is open.
bool raiseAppWindow(const std::string& title);
void restoreAppWindow(const std::string& title);
void pinAppWindow(const std::string& title, bool onTop);

}  // namespace quorvel::shell
