#include "names/score_text.h"

#include <gtest/gtest.h>

#include <vector>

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
      {"一五一", "一五一", 151},  // above the full mark is the run's question
      {"一百五十一", "一百五十一", 151},
      {"二百", "二百", 200},
      {"零", "零", 0},
      {"九十分", "九十", 90},
      {"分数九十", "九十", 90},
      {"九十好的呀五", "九十", 90},
      {"九 五", "九五", 95},
      {"九十是", "九十", 90},  // 是 after a number that reads is talk
      {"两百", "两百", 200},
      {"十十", "十十", std::nullopt},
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
      {"151", "一五一", 151},
      {"９５", "九五", 95},
      {"8十", "八十", 80},
      {"95分", "九五", 95},
      {"0", "零", 0},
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
      {"九九九九九九九九九九九九九九九九九九九九九九九", "九九九九九九九九九九九九九九九九九九九九九九九",
       std::nullopt},
      {"九九九", "九九九", 999},
      {"一零零零", "一零零零", std::nullopt},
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
      {"一百五十点五", "一百五十点五", 150.5},
      {"150.01", "一五零点零一", 150.01},
      {"零点五", "零点五", 0.5},
      {"0.5", "零点五", 0.5},
      {"八十五点五五五", "八十五点五五五", std::nullopt},  // more than two decimal digits
      {"八十五点五十", "八十五点五十", std::nullopt},      // 十 in the decimal part
      {"八十五点五百", "八十五点五百", std::nullopt},
      {"八十五点五点五", "八十五点五点五", std::nullopt},  // a second decimal part
      // a mark without a digit right after it is ordinary text, as before
      {"八十五点", "八十五", 85},
      {"85.", "八五", 85},
      {"八十五点好", "八十五", 85},
      {"八十五点十", "八十五", 85},
      {"点五", "点五", std::nullopt},  // a decimal without its whole number
      {"八十五。五", "八十五", 85},
      // what a teacher says that is no exact score: a character that makes it
      // another number voids it rather than being skipped
      {"一千", "一千", std::nullopt},
      {"一万", "一万", std::nullopt},
      {"一千零五", "一千", std::nullopt},
      {"九十五万", "九十五万", std::nullopt},
      {"九十 万", "九十万", std::nullopt},
      {"九十几", "九十几", std::nullopt},
      {"九十多", "九十多", std::nullopt},
      {"负十", "负十", std::nullopt},
      {"负 十", "负十", std::nullopt},
      {"-10", "负一零", std::nullopt},
      {"十十", "十十", std::nullopt},
      {"九十十", "九十十", std::nullopt},
      {"一百五十十", "一百五十十", std::nullopt},
      {"两十", "两十", std::nullopt},
      {"十两", "十两", std::nullopt},
      {"一百零", "一百零", std::nullopt},
      // 两 is 2 where Chinese says it so
      {"两", "两", 2},
      {"两分", "两", 2},
      {"两百", "两百", 200},
      {"两百五", "两百五", 250},
      // fillers after a complete number; sound-alikes only where the number reads
      {"九十五吧", "九十五", 95},
      {"九十是吧", "九十", 90},
      {"95吧", "九五", 95},
      {"九十五啊", "九十五", 95},
      {"九十五呢", "九十五", 95},
      {"九十五时", "九十五", 95},              // 时 as 十 would be no number
      {"九是五十", "九十五十", std::nullopt},  // a sound-alike within stays, and voids
      {"久十无", "九十五", 95},
      {"四十死", "四十四", 44},
      // half points
      {"九十五分半", "九十五点五", 95.5},
      {"九十五半", "九十五点五", 95.5},
      {"两分半", "两点五", 2.5},
      {"九十五点五分半", "九十五点五", 95.5},
      {"八十五 半", "八十五", 85},
      // zero
      {"零分", "零", 0},
      {"0分", "零", 0},
      {"零零", "零零", 0},
      // the whole cases of recognised speech, after the name
      {"一百分", "一百", 100},
      {"九十五分吧", "九十五", 95},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filterAndCorrectScoreText(c.context), c.numerals) << c.context;
    EXPECT_EQ(tryParseAsScoreStrict(c.context), c.score) << c.context;
  }
}

TEST(ScoreText, ParseOralScore) {
  struct Case {
    std::string numerals;
    std::optional<int> value;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"一百五", 150},
      {"一百零五", 105},
      {"一百五十", 150},
      {"五十五", 55},
      {"一二", 12},
      {"零九", 9},
      {"百", 100},
      {"一百一十", 110},
      {"百五十", 150},
      {"一百十五", 115},
      {"一十五", 15},
      {"一百五十一", 151},
      {"九百九十九", 999},
      {"零", 0},
      {"好", std::nullopt},
      {"一十好", std::nullopt},
      // two digits in a row among units are no number (the end of one score
      // and the start of the next, as in 七十三三一七八)
      {"三五十", std::nullopt},
      {"二十三四", std::nullopt},
      {"七九十九", std::nullopt},
      {"五十七零一百", std::nullopt},
      // each place once and in order
      {"十百", std::nullopt},
      {"一百一百", std::nullopt},
      {"五十五十", std::nullopt},
      {"一百零十", std::nullopt},
      {"零十", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseOralScore(c.numerals), c.value) << c.numerals;
}

TEST(ScoreText, WordsInsteadOfAScore) {
  const std::vector<std::string> words = {"满分", "缺考", "事假"};
  struct Case {
    std::string text;
    std::optional<std::string> word;
  };
  const Case cases[] = {
      {"缺考", "缺考"},           {"，嗯 缺考吧", "缺考"}, {"满分", "满分"},
      {"事假", "事假"},            // read as a word before 事 could be read as 十
      {"满分一百", std::nullopt},  // a score said after it is the score
      {"考缺", std::nullopt},     {"九十", std::nullopt},  {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(openingWord(c.text, words), c.word) << c.text;
}

}  // namespace
}  // namespace quorvel::names
