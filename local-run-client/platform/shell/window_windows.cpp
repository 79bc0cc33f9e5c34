// The window on Windows: the browser mode's page in an app window of Microsoft
// Edge (a profile of our own keeps its size and settings), or in the default
// browser where Edge is missing. Closing that window ends the program.
#include "platform/os/user_folders.h"
#include "platform/shell/shell.h"

namespace quorvel::shell {

Status runWindow(const Options& options) {
  BrowserOptions browser;
  AppWindow window;
  window.title = options.title;
  window.width = options.width;
  window.height = options.height;
  if (auto local = os::pathFromEnvironment("LOCALAPPDATA")) window.profile = *local / "quorvel" / "window";
  browser.appWindow = window;
  browser.endWhenPageGone = std::chrono::seconds(5);
  return runBrowser(options, browser);
}

}  // namespace quorvel::shell
