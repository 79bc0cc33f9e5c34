#include <windows.h>

#include <shellapi.h>

#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "platform/os/desktop_open.h"
#include "platform/os/windows_support.h"
#include "platform/shell/page_opener.h"
#include "utils/log.h"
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
    if (!path.empty() && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
      return std::filesystem::path(path);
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

// The app window's browser and every process it starts. They are in a job
// that ends them all when its handle closes, which the system also does when
// we end however we end (a crash, the forced exit before an update), so the
// window never outlives the program. A window is ours only when its process
// is in the job: a window of another program, or one left by an earlier
// copy, is never raised for us.
class AppWindowProcesses {
  static constexpr int kEndWaitMs = 5000;
  static constexpr int kEndPollMs = 50;

 public:
  bool start(const std::filesystem::path& exe, const std::vector<std::string>& args) {
    std::lock_guard lock(mu_);
    if (!job_) {
      Result<os::Handle> job = os::newJobEndingWithItsHandle();
      if (!job) {
        log::warn("无法为程序窗口建立进程组（{}）", job.error());
        return false;
      }
      job_ = std::move(*job);
    }
    Result<DWORD> pid = os::startInJob(job_.get(), exe, args, exe.parent_path());
    if (!pid) log::warn("无法启动 Edge（{}）", pid.error());
    return pid.has_value();
  }
  bool owns(DWORD pid) {
    std::lock_guard lock(mu_);
    if (!job_) return false;
    os::Handle process(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
    BOOL inJob = FALSE;
    return process && ::IsProcessInJob(process.get(), job_.get(), &inJob) && inJob;
  }
  // Waits (a bounded time) until they are gone: a browser still living with
  // the profile would take over the next copy's window, and die with it.
  void end() {
    std::lock_guard lock(mu_);
    if (!job_ || !::TerminateJobObject(job_.get(), 0)) return;
    for (int waited = 0; waited < kEndWaitMs; waited += kEndPollMs) {
      JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
      if (!::QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                       nullptr) ||
          accounting.ActiveProcesses == 0) {
        return;
      }
      ::Sleep(kEndPollMs);
    }
  }

 private:
  std::mutex mu_;
  os::Handle job_;
};

AppWindowProcesses& appWindowProcesses() {
  static AppWindowProcesses processes;
  return processes;
}

// The visible top-level window of our app window's browser with exactly this title.
HWND findAppWindow(const std::string& title) {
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
        DWORD pid = 0;
        ::GetWindowThreadProcessId(w, &pid);
        if (!appWindowProcesses().owns(pid)) return TRUE;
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
      if (appWindowProcesses().start(*edge, args)) return;
    }
  }
  if (Status opened = os::openWithDesktop(page); !opened) {
    reportPageNotOpened(opened.error());
  }
}

bool raiseAppWindow(const std::string& title) {
  HWND w = findAppWindow(title);
  if (w == nullptr) return false;
  ::ShowWindow(w, SW_SHOW);
  ::SetForegroundWindow(w);
  return true;
}

void closeAppWindow() { appWindowProcesses().end(); }

void restoreAppWindow(const std::string& title) {
  if (HWND w = findAppWindow(title); w != nullptr && ::IsIconic(w)) ::ShowWindow(w, SW_RESTORE);
}

void pinAppWindow(const std::string& title, bool onTop) {
  if (HWND w = findAppWindow(title)) {
    ::SetWindowPos(w, onTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
}

}  // namespace quorvel::shell
