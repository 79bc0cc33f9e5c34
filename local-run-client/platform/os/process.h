#pragma once
// Facts about the running process.

#include <filesystem>
#include <optional>

namespace quorvel::os {

int currentProcessId();

// The full path of the running executable file, when the system tells it.
std::optional<std::filesystem::path> executablePath();

}  // namespace quorvel::os
