/*
 * Checks pinyin from parsing to comparison against fixed expectations. A reading is split into
 * initial, final and tone, each part is scored from 0 to 100, and similarity merges the three into
 * a value from 0 to 1. The score table checks the part scores and the merged value on the same
 * pair, so a failure shows which step moved.
 */
#include "names/pinyin.h"

#include <gtest/gtest.h>

namespace quorvel::names {
namespace {

TEST(Pinyin, ParsePinyinString) {
  struct Case {
    std::string reading;
    PinyinPart want;
  };
  // The longer initial has to win: zhong1 splits into zh and ong, not z and hong. Without a digit
  // the tone is 0, which stays distinct from an explicit 5.
  const Case cases[] = {
      {"zhong1", {"zh", "ong", 1, "zhong"}}, {"er2", {"", "er", 2, "er"}},
      {"lv3", {"l", "v", 3, "lv"}},          {"yi1", {"y", "i", 1, "yi"}},
      {"de", {"d", "e", 0, "de"}},           {"m2", {"m", "", 2, "m"}},
      {"ma5", {"m", "a", 5, "ma"}},          {"ma6", {"m", "a6", 0, "ma6"}},  // only 1-5 are tones
      {"sha", {"sh", "a", 0, "sha"}},        {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePinyinString(c.reading), c.want) << c.reading;
}

TEST(Pinyin, VariantsAndPrimary) {
  const std::vector<PinyinPart> chang = {{"ch", "ang", 2, "chang"}, {"zh", "ang", 3, "zhang"}};
  EXPECT_EQ(getPinyinVariants(U'长'), chang);
  EXPECT_EQ(getPrimaryPinyin(U'长'), chang.front());
  EXPECT_TRUE(getPinyinVariants(U'T').empty());
  // No reading gives a default part rather than an error; the processor relies on this when it
  // interns the primary pinyin of whatever character an utterance holds.
  EXPECT_EQ(getPrimaryPinyin(U'T'), PinyinPart{});
  EXPECT_EQ(getPrimaryPinyin(U'々'), PinyinPart{});  // Han, but no reading
}

TEST(Pinyin, TonelessPinyin) {
  EXPECT_EQ(TonelessPinyin("张三"), "zhang san");
  EXPECT_EQ(TonelessPinyin("张 三"), "zhang san");
  EXPECT_EQ(TonelessPinyin("李 四"), "li si");
  EXPECT_EQ(TonelessPinyin("Tom"), "");
  // A character without a reading is skipped and leaves no extra space, and 长 adds only its first
  // reading.
  EXPECT_EQ(TonelessPinyin("长A卜"), "chang bu");
  // The processor groups names by this string, so equal results make two names homophones that are
  // offered together.
  EXPECT_EQ(TonelessPinyin("李明"), TonelessPinyin("黎明"));
}

TEST(Pinyin, SimilarityScores) {
  struct Case {
    std::string a, b;
    double initial, final, tone, sim;
  };
  // The totals equal 0.4 × initial + 0.4 × final + 0.2 × tone, over 100: zhang1 against zang4
  // gives 0.368 + 0.4 + 0.04 = 0.808.
  const Case cases[] = {
      {"zhang1", "zhang1", 100, 100, 100, 1},
      {"zhang1", "zang1", 92, 100, 100, 0.968},
      {"zhang1", "zhang3", 100, 100, 20, 0.84},
      {"zhang1", "zang4", 92, 100, 20, 0.808},
      {"liu2", "niu2", 90, 100, 100, 0.96},
      {"ming2", "min2", 100, 200.0 / 3, 100, 0.8666666666666667},
      {"an1", "ang1", 100, 200.0 / 3, 100, 0.8666666666666667},
      {"lv3", "lu3", 100, 80, 100, 0.92},
      {"a1", "ba1", 0, 100, 100, 0.6},
      {"wang2", "huang2", 0, 75, 100, 0.5},
      {"xiao3", "shao3", 65, 200.0 / 3, 100, 0.7266666666666667},
      {"ma", "ma4", 100, 100, 80, 0.96},
      {"ma5", "ma4", 100, 100, 60, 0.92},
      {"ma1", "ma3", 100, 100, 20, 0.84},
      {"zi1", "ci1", 0, 100, 100, 0.6},  // z and c are no listed pair
  };
  for (const auto& c : cases) {
    const PinyinPart a = parsePinyinString(c.a), b = parsePinyinString(c.b);
    EXPECT_DOUBLE_EQ(getInitialScore(a.Initial, b.Initial), c.initial) << c.a << " " << c.b;
    EXPECT_DOUBLE_EQ(getFinalScore(a.Final, b.Final), c.final) << c.a << " " << c.b;
    EXPECT_DOUBLE_EQ(getToneScore(a.Tone, b.Tone), c.tone) << c.a << " " << c.b;
    EXPECT_DOUBLE_EQ(similarity(a, b), c.sim) << c.a << " " << c.b;
    EXPECT_DOUBLE_EQ(similarity(b, a), c.sim) << c.b << " " << c.a;
  }
}

TEST(Pinyin, InitialPairsScoreInBothOrdersOnly) {
  EXPECT_EQ(getInitialScore("x", "sh"), 65);
  EXPECT_EQ(getInitialScore("sh", "x"), 65);
  EXPECT_EQ(getInitialScore("", "b"), 0);
  EXPECT_EQ(getInitialScore("", ""), 100);
  EXPECT_EQ(getInitialScore("w", "h"), 0);
}

TEST(Pinyin, VowelWeightedLevenshtein) {
  EXPECT_DOUBLE_EQ(vowelWeightedLevenshtein("ing", "in"), 1);
  // Swapping v and u costs 0.2 instead of a full edit. The final score is 100 × (1 − distance /
  // longer length), so this pair gets 80, and ing against in loses a third.
  EXPECT_DOUBLE_EQ(vowelWeightedLevenshtein("v", "u"), 0.2);
  EXPECT_DOUBLE_EQ(vowelWeightedLevenshtein("uan", "van"), 0.2);
  EXPECT_DOUBLE_EQ(vowelWeightedLevenshtein("", "ang"), 3);
  EXPECT_DOUBLE_EQ(vowelWeightedLevenshtein("iao", "ao"), 1);
  EXPECT_DOUBLE_EQ(vowelWeightedLevenshtein("ong", "eng"), 1);
  // Two empty finals leave no length to divide by, yet must count as equal; m2 parses to such a
  // final.
  EXPECT_DOUBLE_EQ(getFinalScore("", ""), 100);
  EXPECT_DOUBLE_EQ(getFinalScore("iong", "a"), 0);
}

}  // namespace
}  // namespace quorvel::names
