// The window launcher of the Windows program: Edge in app mode when it is
// registered, the default browser otherwise, and the raising of the window
// that shows the page. The browsers are a fake one that records how it was
// started; the raised window is one of the test's own (under Xvfb).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/os/windows_support.h"
#include "platform/shell/page_opener.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "utils/utf8.h"
#include "windows_process.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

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

// The wake-up of a second copy: the window showing the page comes back from
// the task bar and to the front, without staying pinned on top.
TEST(AppWindowLauncher, TheWindowShowingThePageIsRestoredAndRaised) {
  const std::wstring title = L"青禾册 测试 " + std::to_wstring(::GetCurrentProcessId());
  HWND w = ::CreateWindowExW(0, L"STATIC", title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, nullptr, nullptr,
                             nullptr, nullptr);
  if (w == nullptr) GTEST_SKIP() << "no display: windows cannot be made here";
  ::ShowWindow(w, SW_SHOWMINIMIZED);
  ASSERT_TRUE(::IsIconic(w));
  const std::string name = os::narrow(title);

  EXPECT_FALSE(shell::raiseAppWindow(name + " 另一个"));
  EXPECT_TRUE(shell::raiseAppWindow(name));
  shell::restoreAppWindow(name);
  EXPECT_FALSE(::IsIconic(w));
  shell::pinAppWindow(name, true);
  EXPECT_TRUE(::GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
  shell::pinAppWindow(name, false);
  EXPECT_FALSE(::GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
  ::DestroyWindow(w);
}

}  // namespace
}  // namespace quorvel
