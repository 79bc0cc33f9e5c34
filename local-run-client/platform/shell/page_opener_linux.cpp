#include <cstdlib>

#include "platform/os/desktop_open.h"
#include "platform/shell/page_opener.h"

namespace quorvel::shell {

bool canOpenPages() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display != nullptr && *display != '\0') || (wayland != nullptr && *wayland != '\0');
}

// Linux has the program's own window (GTK); the browser mode opens a tab.
void openPage(const std::filesystem::path& page, const AppWindow* /*appWindow*/) {
  if (Status opened = os::openWithDesktop(page); !opened) {
    reportPageNotOpened(opened.error());
  }
}

void closeAppWindow() {}
bool raiseAppWindow(const std::string& /*title*/) { return false; }
void restoreAppWindow(const std::string& /*title*/) {}
void pinAppWindow(const std::string& /*title*/, bool /*onTop*/) {}

}  // namespace quorvel::shell
