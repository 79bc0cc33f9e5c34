#pragma once
// Where this user's per-program data goes when the program names no folder.

#include <filesystem>
#include <optional>

namespace quorvel::os {

// The per-user data folder of this system after LOCALAPPDATA: on Linux
// XDG_DATA_HOME, else ~/.local/share; on Windows the home folder.
std::optional<std::filesystem::path> userDataHome();

// The folder an environment variable names, when it is set and not empty (read
// in UTF-16 on Windows, so that any user name survives).
std::optional<std::filesystem::path> pathFromEnvironment(const char* name);

}  // namespace quorvel::os
