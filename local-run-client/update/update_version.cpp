/*
 * Turns version text into a list of numbers and compares two such lists from left to right.
 */
#include "update/update_version.h"

#include <charconv>

#include "utils/white_space.h"

namespace quorvel {
namespace {

// A part that is not a plain decimal number counts as 0.
std::int64_t readPart(std::string_view part) {
  part = trimWhiteSpace(part);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
  // from_chars stops at the first non-digit, so "12x" leaves a rest and counts as 0, as does a
  // number too large for 64 bits.
  if (ec != std::errc() || end != part.data() + part.size() || n < 0) return 0;
  return n;
}

}  // namespace

std::vector<std::int64_t> parseVersion(std::string_view text) {
  text = trimWhiteSpace(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  // Checked after the small "v", so "vV3" loses both letters, but "Vv3" keeps its "v" and reads as
  // 0.
  if (text.starts_with('V')) text.remove_prefix(1);
  text = text.substr(0, text.find_first_of("-+"));
  std::vector<std::int64_t> parts;
  // Runs at least once, so even empty text gives one part, 0.
  for (std::size_t pos = 0;;) {
    const std::size_t dot = text.find('.', pos);
    parts.push_back(readPart(text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos)));
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return parts;
}

int compareVersion(std::string_view a, std::string_view b) {
  const auto pa = parseVersion(a);
  const auto pb = parseVersion(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::int64_t x = i < pa.size() ? pa[i] : 0;
    const std::int64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

}  // namespace quorvel
