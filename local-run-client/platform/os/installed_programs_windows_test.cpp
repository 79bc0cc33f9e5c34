/*
 * Runs the version update against real registry entries under a test-only name in the current
 * user's hive. A scoped object writes the entry and removes it again, so each block starts from
 * version 1.0.0 and the last step starts with no entry at all.
 */
#include "platform/os/installed_programs.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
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
  // Clears what an interrupted earlier run may have left, so that only the two values set here
  // exist.
  explicit InstalledEntry(const fs::path& location) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path().c_str());
    set(L"InstallLocation", location.native());
    set(L"DisplayVersion", L"1.0.0");
  }
  ~InstalledEntry() { ::RegDeleteTreeW(HKEY_CURRENT_USER, path().c_str()); }
  std::optional<std::wstring> displayVersion() const {
    return registryText(HKEY_CURRENT_USER, path().c_str(), L"DisplayVersion");
  }
  static constexpr std::string_view name = "quorvel-installed-programs-test";
  static std::wstring path() { return L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + widen(name); }

 private:
  void set(const wchar_t* value, const std::wstring& text) {
    ::RegSetKeyValueW(HKEY_CURRENT_USER, path().c_str(), value, REG_SZ, text.c_str(),
                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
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
    // The added "." and the different separators make the two paths unequal as text, so this
    // passes only if the folders themselves are compared.
    ASSERT_TRUE(showInstalledVersion(InstalledEntry::name, installed / ".", "1.2.0"));
    EXPECT_EQ(entry.displayVersion(), L"1.2.0");
  }
  {
    InstalledEntry entry(installed);
    // Both folders exist, so the entry stays at 1.0.0 because they differ, not because the
    // comparison failed.
    ASSERT_TRUE(showInstalledVersion(InstalledEntry::name, elsewhere, "1.2.0"));
    EXPECT_EQ(entry.displayVersion(), L"1.0.0");
  }
  // No entry: nothing is made.
  ASSERT_TRUE(showInstalledVersion(InstalledEntry::name, installed, "1.2.0"));
  HKEY key = nullptr;
  // The destructors above removed the key, so finding it here would mean that the call had created
  // one.
  EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER, InstalledEntry::path().c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
}

}  // namespace
}  // namespace quorvel::os
