#include <windows.h>
#include <shellapi.h>

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <thread>

#include "platform/os/child_process.h"
#include "platform/os/desktop_open.h"
#include "platform/os/windows_support.h"
#include "platform/shell/page_opener.h"
#include "utils/utf8.h"

namespace quorvel::shell {
namespace {

constexpr const wchar_t* kEdgeAppPath = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

// Where Edge is installed, as its installer registers it: for this user first, then for the machine.
std::optional<std::filesystem::path> edgeExecutable() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    std::wstring path = os::registryText(root, kEdgeAppPath, nullptr).value_or(L"");
    // Some installers quote the path.
    if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') path = path.substr(1, path.size() - 2);
    if (!path.empty() && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return std::filesystem::path(path);
  }
  return std::nullopt;
}

std::string fileUrl(const std::filesystem::path& file) {
  std::string url = "file:///";
  for (unsigned char c : utf8::text(file)) {
    if (c == '\\') {
      url += '/';
    } else if (c <= 0x20 || c >= 0x7f || c == '%' || c == '#' || c == '?') {
      url += fmt::format("%{:02X}", c);
    } else {
      url += static_cast<char>(c);
    }
  }
  return url;
}

// The visible top-level window with exactly this title.
HWND findWindowTitled(const std::string& title) {
  struct Search {
    std::wstring title;
    HWND found = nullptr;
  } search{os::widen(title)};
  ::EnumWindows(
      [](HWND w, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        if (!::IsWindowVisible(w) || ::GetWindow(w, GW_OWNER) != nullptr) return TRUE;
        wchar_t text[256];
        const int n = ::GetWindowTextW(w, text, 256);
        if (n <= 0 || s->title != std::wstring_view(text, static_cast<std::size_t>(n))) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

bool canOpenPages() { return true; }

void openPage(const std::filesystem::path& page, const AppWindow* appWindow) {
  if (appWindow != nullptr) {
    if (auto edge = edgeExecutable()) {
      // The page file's address, not the program's: the token stays off the command line.
      const std::vector<std::string> args = {
          "--app=" + fileUrl(page),
          fmt::format("--window-size={},{}", appWindow->width, appWindow->height),
          "--user-data-dir=" + utf8::text(appWindow->profile),
      };
      if (Result<int> pid = os::startDetached(*edge, args, edge->parent_path())) {
        std::thread([pid = *pid] { os::waitForChild(pid); }).detach();
        return;
      }
    }
  }
  if (Status opened = os::openWithDesktop(page); !opened) {
    fmt::print(stderr, "无法自动打开浏览器（{}），请手动打开程序给出的地址\n", opened.error());
  }
}

bool raiseAppWindow(const std::string& title) {
  HWND w = findWindowTitled(title);
  if (w == nullptr) return false;
  ::ShowWindow(w, SW_SHOW);
  ::SetForegroundWindow(w);
  return true;
}

void restoreAppWindow(const std::string& title) {
  if (HWND w = findWindowTitled(title); w != nullptr && ::IsIconic(w)) ::ShowWindow(w, SW_RESTORE);
}

void pinAppWindow(const std::string& title, bool onTop) {
  if (HWND w = findWindowTitled(title)) {
    ::SetWindowPos(w, onTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
}

}  // namespace quorvel::shell
