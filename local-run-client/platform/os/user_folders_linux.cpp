/*
 * Finds the user's folders from environment variables, with an empty variable counting as unset,
 * and gives none when every source fails.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/os/user_folders.h"

namespace quorvel::os {
namespace {

std::optional<std::filesystem::path> homeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // Covers a process started without HOME. The returned path copies the text, because the entry
  // lies in storage that a later lookup may overwrite.
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    return pw->pw_dir;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> pathFromEnvironment(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return v;
}

std::optional<std::filesystem::path> userDataHome() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') return xdg;
  if (auto home = homeDir()) return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace quorvel::os
