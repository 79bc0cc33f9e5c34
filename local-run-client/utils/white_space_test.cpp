/*
 * Checks the white-space test against a written-out list of code points, then the functions on
 * text built on it, and last the UTF-8 decoder they rely on. Malformed bytes and look-alikes such
 * as the zero-width space are included because they must not be taken for white space.
 */
#include "utils/white_space.h"

#include <gtest/gtest.h>

#include <set>

#include "utils/utf8.h"

namespace quorvel {
namespace {

// The code points with the White_Space property in Unicode's PropList.txt.
const std::set<char32_t> kUnicodeWhiteSpace = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

TEST(WhiteSpace, MatchesUnicodeListOverEveryCodePoint) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    ASSERT_EQ(isWhiteSpace(cp), kUnicodeWhiteSpace.contains(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(WhiteSpace, CleanNameRemovesEveryWhiteSpaceCharacter) {
  struct Case {
    std::string in, out;
  };
  // U+FEFF is kept just like the zero-width space, and a name of nothing but white space becomes
  // empty.
  const Case cases[] = {
      {"张三", "张三"},
      {" 张 三 ", "张三"},
      {"\u00A0张\u3000三\t\n", "张三"},
      {"\u2002李\u200A四\u205F", "李四"},
      {"王\u200B五", "王\u200B五"},  // zero-width space is not white space
      {"\uFEFF赵六", "\uFEFF赵六"},
      {"", ""},
      {"\u3000\u3000", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanName(c.in), c.out) << c.in;
}

TEST(WhiteSpace, BlankMeansOnlyWhiteSpace) {
  EXPECT_TRUE(isBlank(""));
  EXPECT_TRUE(isBlank(" \u3000\u00A0\t"));
  EXPECT_FALSE(isBlank(" C "));
  EXPECT_FALSE(isBlank("\xFF"));  // malformed bytes are not white space
}

TEST(WhiteSpace, TrimKeepsInnerSpace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  a b\t", "a b"}, {"\u3000张 三\u00A0", "张 三"}, {" \n ", ""}, {"", ""}, {"x", "x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trimSpace(in), out) << in;
}

TEST(Utf8, DecodesAndRejectsMalformedSequences) {
  std::string s;
  // These take 1, 2, 3 and 4 bytes, so every length that append() and next() handle is used once
  // and `pos` ends at 10.
  for (char32_t cp : {U'a', U'é', U'张', U'\U0002A6A5'}) utf8::append(s, cp);
  std::size_t pos = 0;
  EXPECT_EQ(utf8::next(s, pos), U'a');
  EXPECT_EQ(utf8::next(s, pos), U'é');
  EXPECT_EQ(utf8::next(s, pos), U'张');
  EXPECT_EQ(utf8::next(s, pos), U'\U0002A6A5');
  EXPECT_EQ(pos, s.size());
  EXPECT_TRUE(utf8::isValid(s));
  // In turn: an overlong NUL, a three-byte sequence cut short, the surrogate U+D800, the value
  // 0x110000 just past the last code point, and a continuation byte with no lead.
  for (const char* bad : {"\xC0\x80", "\xE5\xBC", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"}) {
    EXPECT_FALSE(utf8::isValid(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvel
