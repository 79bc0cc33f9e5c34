#pragma once
// Walking UTF-8 text one code point at a time.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::utf8 {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the code point at `pos` and moves `pos` past it. A malformed or
// truncated sequence yields kInvalid and moves `pos` by one byte.
char32_t next(std::string_view text, std::size_t& pos);

void append(std::string& out, char32_t cp);

bool isValid(std::string_view text);

// C0 and C1 control characters and DEL: what turns into terminal commands or
// cuts a name at a NUL.
bool isControl(char32_t cp);
bool hasControl(std::string_view text);

// Paths and UTF-8 text. A path made from a plain string takes it in the
// system's narrow encoding, which on Windows is not UTF-8; these never do.
std::filesystem::path path(std::string_view text);
std::string text(const std::filesystem::path& p);
// The same with "/" between the parts, as in addresses.
std::string genericText(const std::filesystem::path& p);

}  // namespace quorvel::utf8
