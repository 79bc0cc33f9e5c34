#include "names/pinyin_table.h"

#include <gtest/gtest.h>

#include <string>

#include "utils/utf8.h"

namespace quorvel::names {
namespace {

char32_t cp(std::string_view ch) {
  std::size_t pos = 0;
  return utf8::next(ch, pos);
}

TEST(PinyinTable, ReadingsInToneNumberFormMostCommonFirst) {
  struct Case {
    std::string ch, readings;
  };
  const Case cases[] = {
      {"张", "zhang1"},
      {"长", "chang2 zhang3"},     // everyday reading moved to the front
      {"卜", "bu3 bo"},            // the surname, not the neutral bo
      {"郝", "hao3"},              // a historical reading (shi4) only where no other is
      {"单", "dan1 chan2 shan4"},  // the readings of surnames are kept
      {"了", "le liao3 liao4"},    // neutral tone carries no digit
      {"女", "nv3"},               // ü written as v
      {"绿", "lv4 lu4"},
      {"嗯", "n2 ng2 ng3 ng4 n3 n4"},  // syllables without a vowel
      {"\uF900", "qi3 kai3"},          // compatibility ideograph reads as 豈
      {"\U00020000", "he1"},           // extension B
      {"A", ""},
      {"9", ""},
      {"，", ""},
      {" ", ""},
      {"々", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tonedReadings(cp(c.ch)), c.readings) << c.ch;
}

TEST(PinyinTable, PlainReadingIsTheFirstWithoutTone) {
  EXPECT_EQ(plainReading(cp("长")), "chang");
  EXPECT_EQ(plainReading(cp("卜")), "bu");
  EXPECT_EQ(plainReading(cp("的")), "de");
  EXPECT_EQ(plainReading(cp("绿")), "lv");
  EXPECT_EQ(plainReading(cp("x")), "");
}

TEST(PinyinTable, HanScriptIncludesRadicalsMarksAndEveryExtension) {
  const char32_t han[] = {
      0x2E80,  0x2F00,  0x3005,  0x3007,  0x3021,  0x3400,  0x4E00,  0x9FFF,  0xF900,  0xFAD9,  0x20000,
      0x2A6DF, 0x2B739, 0x2B73F, 0x2CEAD, 0x2EBF0, 0x2EE5D, 0x2F800, 0x3134A, 0x31350, 0x323B0, 0x33479,
  };
  for (char32_t c : han) EXPECT_TRUE(isHan(c)) << std::hex << static_cast<unsigned>(c);
  const char32_t other[] = {
      U'A', U'9', U'，', U'\u3000', 0x2E9A, 0x3006, 0x303C, 0x4DC0, 0xFA6E, 0x2A6E0, 0x2EE5E, 0x3134B, 0x3347A, 0xF0000,
  };
  for (char32_t c : other) EXPECT_FALSE(isHan(c)) << std::hex << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace quorvel::names
