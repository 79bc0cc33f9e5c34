#include "platform/os/installed_programs.h"
#include "platform/os/windows_support.h"

#include <optional>
#include <string>

namespace quorvel::os {
namespace {

class RegistryKey {
 public:
  explicit RegistryKey(HKEY key) : key_(key) {}
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_;
};

// A text value of at most a long path's length; none when missing, of another type or longer.
std::optional<std::wstring> readText(HKEY key, const wchar_t* name) {
  std::wstring value(32768, L'\0');
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

}  // namespace

Status showInstalledVersion(std::string_view entry, const std::filesystem::path& programFolder,
                            std::string_view version) {
  const std::wstring keyPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + widen(entry);
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &opened) !=
      ERROR_SUCCESS) {
    return {};  // not installed by our installer (a copied folder, a build)
  }
  const RegistryKey key(opened);
  const auto location = readText(key.get(), L"InstallLocation");
  std::error_code ec;
  if (!location || !std::filesystem::equivalent(*location, programFolder, ec)) return {};
  const std::wstring shown = widen(version);
  if (readText(key.get(), L"DisplayVersion") == shown) return {};
  const LSTATUS written =
      ::RegSetValueExW(key.get(), L"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(shown.c_str()),
                       static_cast<DWORD>((shown.size() + 1) * sizeof(wchar_t)));
  if (written != ERROR_SUCCESS) {
    return std::unexpected(systemError("RegSetValueEx", "HKCU\\" + narrow(keyPath), windowsError(written)));
  }
  return {};
}

}  // namespace quorvel::os
