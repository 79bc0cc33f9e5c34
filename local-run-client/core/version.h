#pragma once
// The program version, taken from the project record built into the program.

#include <string>
#include <string_view>

namespace quorvel {

inline constexpr std::string_view kUnknownVersion = "0.0.0";

// info.productVersion of `record`, or "0.0.0" when the record does not parse or
// the version is empty.
std::string parseProductVersion(std::string_view record);

std::string GetAppVersion();

}  // namespace quorvel
