/*
 * Decodes, encodes and checks UTF-8, and carries it into and out of filesystem paths. isValid()
 * and hasControl() walk the text with next(), which moves forward by at least one byte even on bad
 * input, so their loops end.
 */
#include "utils/utf8.h"

namespace quorvel::utf8 {

// `pos` must be below text.size(), as the lead byte is read without a check. For E5 BC A0 the lead
// gives 5, and the two bytes after it make that 0x17C and then 0x5F20.
char32_t next(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kInvalid;
  }
  if (pos + len > text.size()) {
    ++pos;
    return kInvalid;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char c = byte(pos + i);
    if ((c & 0xC0) != 0x80) {
      ++pos;
      return kInvalid;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // `min` turns away overlong forms: C0 80 decodes to 0, which fits in one byte. Surrogates and
  // values above 0x10FFFF are not valid in UTF-8 either.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kInvalid;
  }
  pos += len;
  return cp;
}

// Expects a valid code point and does no range check. U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 |
// 0x29.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isValid(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (next(text, pos) == kInvalid) return false;
  }
  return true;
}

bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool hasControl(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // kInvalid lies outside both control ranges, so malformed bytes do not count as control
    // characters.
    if (isControl(next(text, pos))) return true;
  }
  return false;
}

std::filesystem::path path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string text(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return {s.begin(), s.end()};
}

std::string genericText(const std::filesystem::path& p) {
  const std::u8string s = p.generic_u8string();
  return {s.begin(), s.end()};
}

}  // namespace quorvel::utf8
