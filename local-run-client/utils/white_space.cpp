/*
 * Decides which code points are white space and, on that basis, strips names and tests text for
 * being blank. Text is walked with utf8::next(), and bytes that do not decode count as visible
 * content, so they are kept and make a text non-blank.
 */
#include "utils/white_space.h"

#include "utils/utf8.h"

namespace quorvel {

bool isWhiteSpace(char32_t cp) {
  switch (cp) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string cleanName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = utf8::next(text, pos);
    if (cp != utf8::kInvalid && isWhiteSpace(cp)) continue;
    // Copies the original bytes instead of encoding `cp` again, so malformed bytes pass through
    // unchanged. "张", U+3000, "三" comes out as "张三".
    out.append(text.substr(start, pos - start));
  }
  return out;
}

std::string_view trimWhiteSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t pos = begin;
    const char32_t cp = utf8::next(text, pos);
    if (cp == utf8::kInvalid || !isWhiteSpace(cp)) break;
    begin = pos;
  }
  // Scan forward so that multi-byte characters are decoded whole; remember
  // where the last non-blank character ended.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const char32_t cp = utf8::next(text, pos);
    if (cp == utf8::kInvalid || !isWhiteSpace(cp)) end = pos;
  }
  return text.substr(begin, end - begin);
}

bool isBlank(std::string_view text) {
  // Empty text never enters the loop and so counts as blank.
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = utf8::next(text, pos);
    if (cp == utf8::kInvalid || !isWhiteSpace(cp)) return false;
  }
  return true;
}

}  // namespace quorvel
