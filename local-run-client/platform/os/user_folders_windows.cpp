/*
 * Finds the user's folders in the wide-character environment, with an empty variable counting as
 * unset.
 */
#include <cstdlib>

#include "platform/os/user_folders.h"
#include "platform/os/windows_support.h"

namespace quorvel::os {
namespace {

std::optional<std::wstring> variable(const wchar_t* name) {
  const wchar_t* v = ::_wgetenv(name);
  if (v == nullptr || *v == L'\0') return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::filesystem::path> pathFromEnvironment(const char* name) {
  if (auto v = variable(widen(name).c_str())) return std::filesystem::path(*v);
  return std::nullopt;
}

std::optional<std::filesystem::path> userDataHome() {
  if (auto profile = variable(L"USERPROFILE")) return std::filesystem::path(*profile);
  auto drive = variable(L"HOMEDRIVE");
  auto path = variable(L"HOMEPATH");
  // Both halves are needed, as HOMEPATH carries no drive: "C:" and "\Users\x" are joined as plain
  // text to "C:\Users\x".
  if (drive && path) return std::filesystem::path(*drive + *path);
  return std::nullopt;
}

}  // namespace quorvel::os
