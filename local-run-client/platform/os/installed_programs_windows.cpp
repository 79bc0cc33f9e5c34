/*
 * Compares the folder recorded in the registry entry with the program's own, and rewrites the
 * displayed version only when the folders match and the text differs.
 */
#include "platform/os/installed_programs.h"
#include "platform/os/windows_support.h"

#include <string>

namespace quorvel::os {

Status showInstalledVersion(std::string_view entry, const std::filesystem::path& programFolder,
                            std::string_view version) {
  const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + widen(entry);
  // None: not installed by our installer (a copied folder, a build).
  const auto location = registryText(HKEY_CURRENT_USER, key.c_str(), L"InstallLocation");
  std::error_code ec;
  // Compares the folders themselves, not their spelling. With ec given, a folder that can't be
  // examined counts as different instead of throwing.
  if (!location || !std::filesystem::equivalent(*location, programFolder, ec)) return {};
  const std::wstring shown = widen(version);
  if (registryText(HKEY_CURRENT_USER, key.c_str(), L"DisplayVersion") == shown) return {};
  // The size is in bytes and includes the terminating NUL: "1.2.0" gives (5 + 1) * 2 = 12.
  const LSTATUS written = ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"DisplayVersion", REG_SZ, shown.c_str(),
                                            static_cast<DWORD>((shown.size() + 1) * sizeof(wchar_t)));
  if (written != ERROR_SUCCESS) {
    return std::unexpected(systemError("RegSetKeyValue", "HKCU\\" + narrow(key), windowsError(written)));
  }
  return {};
}

}  // namespace quorvel::os
