// The window launcher of the Windows program: Edge in app mode when it is
// registered, the default browser otherwise, the raising of the window that
// shows the page, and the window's life, which ends with the program's. The
// browsers are a fake one that records how it was started, and in app-window
// mode shows a window (under Xvfb).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/child_process.h"
#include "platform/os/windows_support.h"
#include "platform/shell/page_opener.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update/apply/plan.h"
#include "utils/utf8.h"
#include "windows_process.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WindowsProcess;

constexpr const wchar_t* kEdgeAppPath = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

// Sets a registry value for the length of a test, putting back what was there.
class ScopedRegistryValue {
 public:
  ScopedRegistryValue(HKEY root, std::wstring key, const std::wstring& value) : root_(root), key_(std::move(key)) {
    wchar_t old[1024];
    DWORD size = sizeof old;
    if (::RegGetValueW(root_, key_.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, old, &size) == ERROR_SUCCESS) {
      previous_ = old;
    }
    set(value);
  }
  ~ScopedRegistryValue() {
    if (previous_) {
      set(*previous_);
    } else {
      ::RegDeleteTreeW(root_, key_.c_str());
    }
  }

 private:
  void set(const std::wstring& value) {
    ::RegSetKeyValueW(root_, key_.c_str(), nullptr, REG_SZ, value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  HKEY root_;
  std::wstring key_;
  std::optional<std::wstring> previous_;
};

struct Launch {
  TempDir dir;
  fs::path record = dir.path() / "browser-runs.txt";
  ScopedEnv recordVariable{"QUORVEL_FAKE_BROWSER_RECORD", utf8::text(record)};
  // Chinese names and spaces, as a teacher's folders have them.
  fs::path page = dir.path() / utf8::path("页面 文件夹") / "quorvel-7.html";
  shell::AppWindow window{"青禾册", 960, 600, dir.path() / utf8::path("窗口 资料")};

  Launch() {
    fs::create_directories(page.parent_path());
    testing::writeText(page, "<!doctype html>");
  }
  // The command line the fake browser was started with.
  std::string startedWith() {
    EXPECT_TRUE(testing::waitUntil([&] { return fs::exists(record) && !testing::readText(record).empty(); }, 20s))
        << "no browser was started";
    return fs::exists(record) ? testing::readText(record) : std::string();
  }
};

fs::path fakeBrowser() { return testing::testProgramDir() / "fake_browser.exe"; }

TEST(AppWindowLauncher, StartsRegisteredEdgeInAppModeWithItsOwnProfileAndSize) {
  Launch launch;
  ScopedRegistryValue edge(HKEY_CURRENT_USER, kEdgeAppPath, fakeBrowser().wstring());
  shell::openPage(launch.page, &launch.window);
  const std::string line = launch.startedWith();
  // The page file, never the program's address with its token.
  std::string pageUrl = "file:///" + utf8::text(launch.page);
  EXPECT_NE(line.find("--app=file:///"), std::string::npos) << line;
  EXPECT_NE(line.find("%E9%A1%B5%E9%9D%A2%20%E6%96%87%E4%BB%B6%E5%A4%B9/quorvel-7.html"), std::string::npos) << line;
  EXPECT_NE(line.find("--window-size=960,600"), std::string::npos) << line;
  EXPECT_NE(line.find("--user-data-dir=" + utf8::text(launch.window.profile)), std::string::npos) << line;
}

TEST(AppWindowLauncher, WithoutEdgeTheDefaultBrowserOpensThePage) {
  Launch launch;
  // No Edge for this user (the test prefix has none for the machine either),
  // and .html files opened by the fake browser.
  ::RegDeleteTreeW(HKEY_CURRENT_USER, kEdgeAppPath);
  ScopedRegistryValue type(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.html", L"QuorvelTest.Page");
  ScopedRegistryValue command(HKEY_LOCAL_MACHINE, L"Software\\Classes\\QuorvelTest.Page\\shell\\open\\command",
                              L"\"" + fakeBrowser().wstring() + L"\" --default \"%1\"");
  shell::openPage(launch.page, &launch.window);
  const std::string line = launch.startedWith();
  EXPECT_NE(line.find("--default"), std::string::npos) << line;
  EXPECT_EQ(line.find("--app="), std::string::npos) << line;
  EXPECT_NE(line.find("quorvel-7.html"), std::string::npos) << line;
}

// Sets an environment variable, in UTF-16, for the test and the programs it starts.
class ScopedWideEnv {
 public:
  ScopedWideEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
    ::SetEnvironmentVariableW(name_, value.c_str());
  }
  ~ScopedWideEnv() { ::SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

// The visible top-level windows titled `title`.
std::vector<HWND> windowsTitled(const std::wstring& title) {
  struct Search {
    std::wstring title;
    std::vector<HWND> found;
  } search{title, {}};
  ::EnumWindows(
      [](HWND w, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        wchar_t text[256];
        const int n = ::GetWindowTextW(w, text, 256);
        if (::IsWindowVisible(w) && s->title == std::wstring_view(text, n > 0 ? n : 0)) s->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool running(DWORD pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return false;
  const bool alive = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return alive;
}

// The fake Edge in app-window mode: a window titled like the program's, and a
// helper process of its own as a real browser has.
struct FakeEdgeWindow {
  TempDir dir;
  fs::path record = dir.path() / "browser-runs.txt";
  ScopedEnv recordVariable{"QUORVEL_FAKE_BROWSER_RECORD", utf8::text(record)};
  std::wstring title = L"青禾册 测试 " + std::to_wstring(::GetCurrentProcessId());
  ScopedWideEnv windowVariable{L"QUORVEL_FAKE_BROWSER_WINDOW", title};
  ScopedRegistryValue edge{HKEY_CURRENT_USER, kEdgeAppPath, fakeBrowser().wstring()};

  ~FakeEdgeWindow() {
    for (DWORD pid : pids()) testing::killProcess(pid);
  }
  // Every browser process started so far: app windows and their helpers.
  std::vector<DWORD> pids() const {
    std::vector<DWORD> found;
    std::istringstream in(fs::exists(record) ? testing::readText(record) : std::string());
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("pid ")) found.push_back(static_cast<DWORD>(std::stoul(line.substr(4))));
    }
    return found;
  }
  std::size_t windows() const { return windowsTitled(title).size(); }
  bool gone(const std::vector<DWORD>& processes) const { return std::ranges::none_of(processes, running); }
};

bool canMakeWindows() {
  HWND w =
      ::CreateWindowExW(0, L"STATIC", L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  if (w == nullptr) return false;
  ::DestroyWindow(w);
  return true;
}

// The wake-up of a second copy raises the app window that this program
// started, back from the task bar and to the front without staying pinned on
// top, and never another program's window of the same title. Closing it ends
// the browser and what the browser started.
TEST(AppWindowLauncher, OnlyTheAppWindowWeStartedIsRaisedAndClosingItEndsItsBrowser) {
  if (!canMakeWindows()) GTEST_SKIP() << "no display: windows cannot be made here";
  Launch launch;
  FakeEdgeWindow edge;
  const std::string name = os::narrow(edge.title);
  HWND stranger = ::CreateWindowExW(0, L"STATIC", edge.title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 200,
                                    nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(shell::raiseAppWindow(name)) << "a window of another program";

  shell::openPage(launch.page, &launch.window);
  ASSERT_TRUE(testing::waitUntil([&] { return edge.windows() == 2 && edge.pids().size() == 2; }, 20s))
      << edge.windows() << " windows";
  HWND ours = nullptr;
  for (HWND w : windowsTitled(edge.title)) ours = w == stranger ? ours : w;
  ::ShowWindow(ours, SW_MINIMIZE);
  ASSERT_TRUE(testing::waitUntil([&] { return ::IsIconic(ours) != FALSE; }, 5s));

  EXPECT_TRUE(shell::raiseAppWindow(name));
  shell::restoreAppWindow(name);
  EXPECT_TRUE(testing::waitUntil([&] { return ::IsIconic(ours) == FALSE; }, 5s));
  EXPECT_TRUE(::IsIconic(stranger) == FALSE);
  shell::pinAppWindow(name, true);
  EXPECT_TRUE(::GetWindowLongW(ours, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_FALSE(::GetWindowLongW(stranger, GWL_EXSTYLE) & WS_EX_TOPMOST);
  shell::pinAppWindow(name, false);
  EXPECT_FALSE(::GetWindowLongW(ours, GWL_EXSTYLE) & WS_EX_TOPMOST);

  const std::vector<DWORD> browser = edge.pids();
  shell::closeAppWindow();
  // Gone once it returns: a browser still living with the profile would take the next copy's window.
  EXPECT_TRUE(edge.gone(browser)) << "the browser and its helper end";
  EXPECT_TRUE(testing::waitUntil([&] { return edge.windows() == 1; }, 20s)) << "only the other program's stays";
  EXPECT_FALSE(shell::raiseAppWindow(name));
  ::DestroyWindow(stranger);
}

// The road of a self-update: the program hands over to the updater and ends
// (quitting, or forced out when its clean-up takes too long); the updater
// replaces it and starts the new one. The old app window ends with the old
// program, and the new program shows one: one window at every moment after
// the old program has gone. The new program, ended the hard way, takes its
// window along too.
TEST(AppWindowLifecycle, AnUpdateLeavesExactlyOneWindowTheNewPrograms) {
  if (!canMakeWindows()) GTEST_SKIP() << "no display: windows cannot be made here";
  const std::string host = testing::readText(testing::testProgramDir() / "window_host.exe");
  for (const char* end : {"quit", "exit"}) {
    SCOPED_TRACE(end);
    FakeEdgeWindow edge;
    ScopedWideEnv title(L"QUORVEL_TEST_WINDOW_TITLE", edge.title);
    TempDir dir;
    const fs::path install = dir.path() / utf8::path("程序 文件夹"), data = dir.path() / utf8::path("用户 数据");
    const fs::path update = data / "quorvel" / "update", staged = update / "staging" / "quorvel.exe";
    fs::create_directories(install);
    fs::create_directories(staged.parent_path());
    ScopedWideEnv local(L"LOCALAPPDATA", data.wstring());
    testing::writeText(install / "quorvel.exe", host);
    testing::writeText(staged, host);
    const auto runs = [&] {
      std::istringstream in(fs::exists(install / "runs.txt") ? testing::readText(install / "runs.txt") : "");
      std::vector<DWORD> pids;
      for (DWORD pid; in >> pid;) pids.push_back(pid);
      return pids;
    };

    Result<int> old = os::startDetached(install / "quorvel.exe", {}, install);
    ASSERT_TRUE(old) << old.error().message();
    ASSERT_TRUE(testing::waitUntil([&] { return edge.windows() == 1; }, 30s)) << "the old program's window";
    const std::vector<DWORD> oldBrowser = edge.pids();

    const updateapply::Plan plan{
        utf8::text(install), "quorvel.exe", *old, {{utf8::text(staged), utf8::text(install / "quorvel.exe")}}};
    const fs::path planPath = update / "update-plan.json";
    testing::writeText(planPath, updateapply::encodePlan(plan));
    WindowsProcess updater(testing::testProgramDir() / QUORVEL_UPDATER_RELATIVE_PATH,
                           {L"--apply-update", planPath.wstring()});
    testing::writeText(install / "end.txt", end);

    EXPECT_TRUE(testing::waitUntil([&] { return edge.gone(oldBrowser); }, 30s)) << "the old window ends";
    EXPECT_EQ(updater.waitFor(60s), 0u);
    ASSERT_TRUE(testing::waitUntil([&] { return runs().size() == 2 && edge.pids().size() == 4; }, 30s))
        << "the new program and its window";
    EXPECT_TRUE(testing::waitUntil([&] { return edge.windows() == 1; }, 30s)) << edge.windows() << " windows";
    EXPECT_EQ(edge.windows(), 1u);

    const std::vector<DWORD> newBrowser = edge.pids();
    testing::killProcess(runs().back());
    EXPECT_TRUE(testing::waitUntil([&] { return edge.gone(newBrowser) && edge.windows() == 0; }, 30s));
  }
}

}  // namespace
}  // namespace quorvel
