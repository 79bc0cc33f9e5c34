#include "names/score_text.h"

#include <gtest/gtest.h>

namespace quorvel::names {
namespace {

TEST(ScoreText, ContextsAndTheirScores) {
  struct Case {
    std::string context, numerals;
    std::optional<double> score;
  };
  const Case cases[] = {
      {"九十五", "九十五", 95},
      {"一百", "一百", 100},
      {"一百五", "一百五", 150},
      {"一百零五", "一百零五", 105},
      {"一百二", "一百二", 120},
      {"十", "十", 10},
      {"十五", "十五", 15},
      {"九五", "九五", 95},
      {"一零零", "一零零", 100},
      {"一五一", "一五一", std::nullopt},
      {"一百五十一", "一百五十一", std::nullopt},
      {"二百", "二百", std::nullopt},
      {"零", "零", std::nullopt},
      {"九十分", "九十", 90},
      {"分数九十", "九十", 90},
      {"九十好的呀五", "九十", 90},
      {"九 五", "九五", 95},
      {"九十是", "九十十", 100},
      {"两百", "百", 100},
      {"十十", "十十", 20},
      {"好", "", std::nullopt},
      {"", "", std::nullopt},
      // sound-alikes
      {"吧十", "八十", 80},
      {"久时", "九十", 90},
      {"衣百", "一百", 100},
      {"死无", "四五", 45},
      // digits, as the recogniser sometimes writes a spoken score
      {"95", "九五", 95},
      {"100", "一零零", 100},
      {"151", "一五一", std::nullopt},
      {"９５", "九五", 95},
      {"8十", "八十", 80},
      {"95分", "九五", 95},
      {"0", "零", std::nullopt},
      // pauses: up to two are bridged; talk, 分 or punctuation ends the score,
      // and after a pause only a numeral as written goes on
      {"九 五", "九五", 95},
      {"九嗯五", "九五", 95},
      {"九十  呃五", "九十", 90},
      {"九好的五", "九", 9},
      {"七十分吧", "七十", 70},
      {"七十 吧", "七十", 70},
      {"九十，下一个", "九十", 90},
      {"九十下一个", "九十", 90},
      {"九九九九九九九九九九九九九九九九九九九九九九九", "九九九九九九九九九九九九九九九九九九九九九九九", std::nullopt},
      // decimals: a mark after a numeral and before a digit starts one or two decimal digits
      {"八十五点五", "八十五点五", 85.5},
      {"85.5", "八五点五", 85.5},
      {"九十二点五分", "九十二点五", 92.5},
      {"七十七点七五", "七十七点七五", 77.75},
      {"八十五點五", "八十五点五", 85.5},
      {"85．5", "八五点五", 85.5},
      {"８５．５", "八五点五", 85.5},
      {"九十五点无", "九十五点五", 95.5},  // a digit by sound
      {"95.05", "九五点零五", 95.05},
      {"一百四十九点九九", "一百四十九点九九", 149.99},
      {"8.5", "八点五", 8.5},
      {"九十五 点五", "九十五点五", 95.5},
      {"八十五点零", "八十五点零", 85},  // a zero decimal part is the whole number
      {"150.00", "一五零点零零", 150},
      {"一百五十点五", "一百五十点五", std::nullopt},  // above 150
      {"150.01", "一五零点零一", std::nullopt},
      {"零点五", "零点五", std::nullopt},               // the whole part fails as 零 does
      {"0.5", "零点五", std::nullopt},
      {"八十五点五五五", "八十五点五五五", std::nullopt},  // more than two decimal digits
      {"八十五点五十", "八十五点五十", std::nullopt},      // 十 in the decimal part
      {"八十五点五百", "八十五点五百", std::nullopt},
      {"八十五点五点五", "八十五点五点五", std::nullopt},  // a second decimal part
      // a mark without a digit right after it is ordinary text, as before
      {"八十五点", "八十五", 85},
      {"85.", "八五", 85},
      {"八十五点好", "八十五", 85},
      {"八十五点十", "八十五", 85},
      {"点五", "五", 5},
      {"八十五。五", "八十五", 85},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filterAndCorrectScoreText(c.context), c.numerals) << c.context;
    EXPECT_EQ(tryParseAsScoreStrict(c.context), c.score) << c.context;
  }
}

TEST(ScoreText, ParseOralScore) {
  struct Case {
    std::string numerals;
    int value;
  };
  const Case cases[] = {
      {"", 0},         {"一百五", 150}, {"一百零五", 105}, {"一百五十", 150}, {"五十五", 55},
      {"一二", 12},    {"零九", 9},     {"百", 100},       {"一百一十", 110}, {"百五十", 150},
      {"一百五十一", 0}, {"好", 0},     {"一十好", 0},
      // two digits in a row among units are no number (the end of one score
      // and the start of the next, as in 七十三三一七八)
      {"三五十", 0},   {"二十三四", 0}, {"七九十九", 0},   {"五十七零一百", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseOralScore(c.numerals), c.value) << c.numerals;
}

}  // namespace
}  // namespace quorvel::names
