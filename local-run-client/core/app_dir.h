#pragma once
// The program folder: where the executable lies, and with it config.json, the
// models and the update log.

#include <filesystem>

namespace quorvel {

// The folder of the running executable, asked afresh each time; "." when the
// system cannot tell.
std::filesystem::path getAppDir();

std::filesystem::path getConfigPath();

}  // namespace quorvel
