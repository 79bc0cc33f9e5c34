#include "platform/os/installed_programs.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/os/windows_support.h"
#include "support/temp_dir.h"
#include "utils/utf8.h"

namespace quorvel::os {
namespace {
namespace fs = std::filesystem;

// An entry of its own, as the installer writes one, removed at the end.
class InstalledEntry {
 public:
  explicit InstalledEntry(const fs::path& location)
      : path_(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + widen(name)) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    set(L"InstallLocation", location.native());
    set(L"DisplayVersion", L"1.0.0");
  }
  ~InstalledEntry() { ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str()); }
  std::wstring displayVersion() const {
    wchar_t value[64] = {};
    DWORD bytes = sizeof value;
    ::RegGetValueW(HKEY_CURRENT_USER, path_.c_str(), L"DisplayVersion", RRF_RT_REG_SZ, nullptr, value, &bytes);
    return value;
  }
  static constexpr std::string_view name = "quorvel-installed-programs-test";

 private:
  void set(const wchar_t* value, const std::wstring& text) {
    ::RegSetKeyValueW(HKEY_CURRENT_USER, path_.c_str(), value, REG_SZ, text.c_str(),
                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  std::wstring path_;
};

TEST(InstalledPrograms, TheEntryOfThisFolderShowsTheRunningVersionAndNoOtherEntryChanges) {
  testing::TempDir root;
  const fs::path installed = root.path() / utf8::path("安装 目录/青禾册");
  const fs::path elsewhere = root.path() / "copy";
  fs::create_directories(installed);
  fs::create_directories(elsewhere);
  {
    // The installer writes the folder with backslashes; the program may name it with either.
    InstalledEntry entry(fs::path(installed).make_preferred());
    ASSERT_TRUE(showInstalledVersion(InstalledEntry::name, installed / ".", "1.2.0"));
    EXPECT_EQ(entry.displayVersion(), L"1.2.0");
  }
  {
    InstalledEntry entry(installed);
    ASSERT_TRUE(showInstalledVersion(InstalledEntry::name, elsewhere, "1.2.0"));
    EXPECT_EQ(entry.displayVersion(), L"1.0.0");
  }
  // No entry: nothing is made.
  ASSERT_TRUE(showInstalledVersion(InstalledEntry::name, installed, "1.2.0"));
  HKEY key = nullptr;
  EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER,
                            (L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                             widen(InstalledEntry::name)).c_str(),
                            0, KEY_READ, &key),
            ERROR_SUCCESS);
}

}  // namespace
}  // namespace quorvel::os
