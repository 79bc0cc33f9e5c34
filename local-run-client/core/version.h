#pragma once
// The program version, as the build takes it from project.json.

#include <string>

namespace quorvel {

std::string GetAppVersion();

}  // namespace quorvel
