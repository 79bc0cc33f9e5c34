#pragma once
// Version numbers as the update server writes them: "v1.2.3-beta" reads as
// 1, 2, 3; suffixes after "-" or "+" do not count.

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvel {

std::vector<std::int64_t> parseVersion(std::string_view text);

// 1 when a is newer, -1 when older, 0 when equal (1.2 equals 1.2.0).
int compareVersion(std::string_view a, std::string_view b);

}  // namespace quorvel
