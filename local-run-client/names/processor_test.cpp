#include "names/processor.h"

#include <gtest/gtest.h>

#include "utils/utf8.h"

namespace quorvel::names {

void PrintTo(const ExtractResult& r, std::ostream* os) { *os << json::dump(toJson(r)); }

namespace {

std::u32string cps(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out += utf8::next(text, pos);
  return out;
}

std::vector<std::string> foundNames(const std::vector<nameEntity>& entities) {
  std::vector<std::string> out;
  for (const auto& e : entities) out.push_back(e.StandardName);
  return out;
}

ExtractResult scored(std::string name, double score) {
  ExtractResult r;
  r.Name = std::move(name);
  r.Score = score;
  r.IsValid = true;
  return r;
}

TEST(Extraction, WhichNamesAreFound) {
  struct Case {
    std::vector<std::string> roster;
    std::string text;
    std::vector<std::string> found;  // before overlap resolution
  };
  const Case cases[] = {
      {{"张三"}, "", {}},
      {{"张三"}, "张", {}},
      {{"张三"}, "abc 123", {}},
      {{"张三"}, "张三", {"张三"}},
      {{"张三"}, "张 三", {}},  // a window never crosses a space,
      {{"张三"}, "张a三", {}},  // a letter,
      {{"张三"}, "张1三", {}},  // a digit
      {{"张三"}, "张，三", {}},  // or punctuation
      {{"王"}, "王王王", {}},    // one-character names are never found
      {{"刘洋"}, "牛洋", {"刘洋"}},
      {{"王芳"}, "黄芳", {}},
      {{"张三", "章三"}, "张三", {"张三"}},  // equally similar: the earlier roster name
      {{"章三", "张三"}, "张三", {"章三"}},
      {{"张三", "张三丰"}, "张三丰", {"张三", "张三丰"}},
      {{"欧阳明月清风"}, "呃欧阳明月清风好", {"欧阳明月清风"}},
      {{"长江"}, "常江", {"长江"}},  // the everyday reading of 长
  };
  for (const auto& c : cases) {
    AsrResultProcessor p = NewAsrResultProcessor(c.roster);
    EXPECT_EQ(foundNames(p.extractNameEntities(cps(c.text))), c.found) << c.text;
  }
}

TEST(Extraction, EntityCarriesPositionsScoreAndLength) {
  AsrResultProcessor p = NewAsrResultProcessor(std::vector<std::string>{"刘洋"});
  const auto found = p.extractNameEntities(cps("好的牛洋九十"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].StartIdx, 2);
  EXPECT_EQ(found[0].EndIdx, 4);
  EXPECT_EQ(found[0].Length, 2);
  EXPECT_DOUBLE_EQ(found[0].Score, 0.98);
  EXPECT_TRUE(found[0].Candidates.empty());
}

TEST(Extraction, ThresholdsByLength) {
  const std::pair<int, double> cases[] = {{0, 0.80}, {1, 0.80}, {2, 0.85}, {3, 0.75},
                                          {4, 0.70}, {5, 0.65}, {6, 0.80}, {9, 0.80}};
  for (auto [k, want] : cases) EXPECT_EQ(getThresholdByLen(k), want) << k;
}

TEST(Extraction, SimilarityExactlyAtTheThresholdIsFound) {
  // 抛 pao1 against 八 ba1: initials 75, finals 50, tones 100, so 0.7; the window scores (1 + 0.7) / 2.
  AsrResultProcessor p = NewAsrResultProcessor(std::vector<std::string>{"张八"});
  const auto text = cps("张抛");
  const SyllableId window[] = {p.primaryPinyin(text[0]), p.primaryPinyin(text[1])};
  ASSERT_EQ(p.maxSimilarity(window, p.candidates()[0]), getThresholdByLen(2));
  EXPECT_EQ(foundNames(p.extractNameEntities(text)), std::vector<std::string>{"张八"});
}

TEST(Extraction, HomophoneCandidates) {
  AsrResultProcessor p = NewAsrResultProcessor(std::vector<std::string>{"李明", "王五", "黎明", "李明"});
  const auto found = p.extractNameEntities(cps("黎明"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].StandardName, "黎明");
  EXPECT_EQ(found[0].Candidates, (std::vector<std::string>{"李明", "黎明"}));
  EXPECT_TRUE(p.candidateNames(1).empty());

  AsrResultProcessor twice = NewAsrResultProcessor(std::vector<std::string>{"张伟", "张伟"});
  const auto zhang = twice.extractNameEntities(cps("张伟"));
  ASSERT_EQ(zhang.size(), 1u);
  EXPECT_TRUE(zhang[0].Candidates.empty());
}

TEST(Extraction, LengthIndex) {
  AsrResultProcessor p = NewAsrResultProcessor(std::vector<std::string>{"张三", "欧阳娜娜", "李四", "司马相如之子"});
  EXPECT_EQ(p.maxNameLen(), 6);
  EXPECT_EQ(std::vector<std::size_t>(p.candidatesByLen(2).begin(), p.candidatesByLen(2).end()),
            (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(p.candidatesByLen(4).size(), 1u);
  EXPECT_TRUE(p.candidatesByLen(3).empty());
  EXPECT_TRUE(p.candidatesByLen(7).empty());
  EXPECT_TRUE(p.candidatesByLen(-1).empty());
  EXPECT_EQ(NewAsrResultProcessor(std::vector<std::string>{"张三"}).maxNameLen(), 5);
}

TEST(Extraction, FullSimilarityCacheGivesTheSameResults) {
  const std::vector<std::string> roster = {"张三", "李四", "王五", "刘洋", "欧阳娜娜", "黎明"};
  const auto text = cps("张三九十李四八十嗯王五一百刘洋欧阳娜娜六十黎明");
  AsrResultProcessor unlimited = NewAsrResultProcessor(roster);
  AsrResultProcessor limited(roster, 10);
  const auto want = unlimited.extractNameEntities(text);
  EXPECT_EQ(limited.extractNameEntities(text), want);
  EXPECT_EQ(limited.extractNameEntities(text), want);
  EXPECT_EQ(limited.simCacheSize(), 10u);
  EXPECT_GT(unlimited.simCacheSize(), 10u);
  // Every character met is cached, with or without a reading.
  AsrResultProcessor p = NewAsrResultProcessor(roster);
  p.extractNameEntities(cps("张a，张"));
  EXPECT_EQ(p.primaryPinyinCacheSize(), 3u);
}

TEST(Overlaps, EarliestStartThenLongestWindow) {
  const auto entity = [](std::string name, int start, int len, double score) {
    nameEntity e;
    e.StandardName = std::move(name);
    e.StartIdx = start;
    e.EndIdx = start + len;
    e.Length = len;
    e.Score = score;
    return e;
  };
  const std::vector<nameEntity> entities = {
      entity("李四", 2, 2, 1), entity("张三", 0, 2, 1), entity("张三丰", 0, 3, 0.8), entity("三丰", 1, 2, 1),
      entity("王五", 5, 2, 1),
  };
  EXPECT_EQ(foundNames(resolveOverlaps(entities, kSymbolMode)), (std::vector<std::string>{"张三丰", "王五"}));
  EXPECT_EQ(foundNames(resolveOverlaps({entity("张三", 0, 2, 1), entity("李四", 2, 2, 1)}, kSymbolMode)),
            (std::vector<std::string>{"张三", "李四"}));
  EXPECT_EQ(foundNames(resolveOverlaps({entity("张三", 0, 2, 1), entity("李四", 2, 2, 1)}, kScoreMode)),
            (std::vector<std::string>{"张三"}));
  EXPECT_EQ(foundNames(resolveOverlaps({entity("张三", 0, 2, 1), entity("李四", 3, 2, 1)}, kScoreMode)),
            (std::vector<std::string>{"张三", "李四"}));
  EXPECT_TRUE(resolveOverlaps(entities, 2).empty());
  EXPECT_TRUE(resolveOverlaps({}, kScoreMode).empty());
}

class Records : public ::testing::Test {
 protected:
  AsrResultProcessor p = NewAsrResultProcessor(std::vector<std::string>{"张三", "李四"});

  std::vector<ExtractResult> once(std::string text, int mode) {
    const std::vector<std::string> texts = {std::move(text)};
    return p.ProcessStream(texts, mode);
  }
};

TEST_F(Records, ProcessStreamInScoreMode) {
  ExtractResult missing;
  missing.Name = "张三";
  missing.RejectReason = kMissingContext;
  ExtractResult invalid = missing;
  invalid.RejectReason = kInvalidScore;
  EXPECT_EQ(once("张三，。", kScoreMode), std::vector{missing});
  EXPECT_EQ(once("张三很好", kScoreMode), std::vector{invalid});
  EXPECT_EQ(once("张三九十五，李四 八十。", kScoreMode), (std::vector{scored("张三", 95), scored("李四", 80)}));
  EXPECT_EQ(once("张三95", kScoreMode), std::vector{scored("张三", 95)});
  EXPECT_EQ(once("张三八十五点五李四 85.5。", kScoreMode), (std::vector{scored("张三", 85.5), scored("李四", 85.5)}));
  EXPECT_TRUE(once("", kScoreMode).empty());
  EXPECT_TRUE(p.streamBuffer().empty());
}

TEST_F(Records, ProcessStreamJoinsTextsAndKeepsSymbolRecords) {
  EXPECT_EQ(once("张三李四", kSymbolMode), (std::vector{scored("张三", 0), scored("李四", 0)}));
  const std::vector<std::string> texts = {"张三", "九十"};
  EXPECT_EQ(p.ProcessStream(texts, kScoreMode), std::vector{scored("张三", 90)});
}

TEST_F(Records, FeedSegmentWaitsForTheScore) {
  EXPECT_TRUE(p.FeedSegment("张三", kScoreMode).empty());
  EXPECT_EQ(p.streamBuffer(), "张三");
  EXPECT_EQ(p.FeedSegment("九十", kScoreMode), std::vector{scored("张三", 90)});
  EXPECT_EQ(p.streamBuffer(), "");
}

TEST_F(Records, FeedSegmentKeepsANameWithoutScore) {
  EXPECT_EQ(p.FeedSegment("张三九十李四", kScoreMode), std::vector{scored("张三", 90)});
  EXPECT_EQ(p.streamBuffer(), "李四");
  EXPECT_EQ(p.FeedSegment("七十五", kScoreMode), std::vector{scored("李四", 75)});
  EXPECT_EQ(p.streamBuffer(), "");
}

TEST_F(Records, FeedSegmentDropsANameOvertakenByALaterScore) {
  EXPECT_TRUE(p.FeedSegment("张三嗯", kScoreMode).empty());
  EXPECT_EQ(p.FeedSegment("李四八十", kScoreMode), std::vector{scored("李四", 80)});
  EXPECT_EQ(p.streamBuffer(), "");
}

TEST_F(Records, FeedSegmentReadsDecimals) {
  EXPECT_EQ(p.FeedSegment("张三七十七点七五李四", kScoreMode), std::vector{scored("张三", 77.75)});
  EXPECT_EQ(p.FeedSegment("九十二点五分", kScoreMode), std::vector{scored("李四", 92.5)});
  EXPECT_EQ(p.streamBuffer(), "");
}

TEST_F(Records, FeedSegmentTellsWhichNamesLackAScore) {
  EXPECT_TRUE(p.FeedSegment("张三很好李四嗯张三", kScoreMode).empty());
  EXPECT_EQ(p.namesWithoutScore(), (std::vector<std::string>{"张三", "李四"}));
  EXPECT_EQ(p.FeedSegment("九十", kScoreMode), std::vector{scored("张三", 90)});
  EXPECT_TRUE(p.namesWithoutScore().empty());
  EXPECT_TRUE(p.FeedSegment("今天很好", kScoreMode).empty());
  EXPECT_TRUE(p.namesWithoutScore().empty());
}

TEST_F(Records, FeedSegmentKeepsLeadingTextUntilARecord) {
  EXPECT_TRUE(p.FeedSegment("嗯那个", kScoreMode).empty());
  EXPECT_EQ(p.streamBuffer(), "嗯那个");
  EXPECT_EQ(p.FeedSegment("张三100", kScoreMode), std::vector{scored("张三", 100)});
  EXPECT_EQ(p.streamBuffer(), "");
}

TEST_F(Records, FeedSegmentInSymbolModeHoldsTheLastName) {
  EXPECT_EQ(p.FeedSegment("张三李四", kSymbolMode), std::vector{scored("张三", 0)});
  EXPECT_EQ(p.streamBuffer(), "李四");
}

// What stays in the buffer between utterances: from the last name still
// waiting for its score, or without one only the last four characters, so
// that unmatched speech cannot pile up over a lesson.
TEST(StreamBuffer, KeepsOnlyWhatALaterUtteranceCanComplete) {
  struct Step {
    std::string segment;
    std::vector<ExtractResult> emitted;
    std::string buffer;
  };
  struct Case {
    std::string name;
    int mode;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"text without a name keeps its last four characters",
       kScoreMode,
       {{"嗯那个", {}, "嗯那个"}, {"好的呀对吧", {}, "的呀对吧"}, {"嗯", {}, "呀对吧嗯"}}},
      {"a name cut between two utterances is still found",
       kScoreMode,
       {{"好的呀那个张", {}, "呀那个张"}, {"三九十", {scored("张三", 90)}, ""}}},
      {"a name without score keeps everything after it",
       kScoreMode,
       {{"嗯那个张三很好", {}, "张三很好"}, {"嗯嗯", {}, "张三很好嗯嗯"}}},
      {"only the last waiting name is kept",
       kScoreMode,
       {{"张三嗯", {}, "张三嗯"}, {"好的李四", {}, "李四"}, {"八十", {scored("李四", 80)}, ""}}},
      {"after a record, from the next name on",
       kScoreMode,
       {{"张三九十李四很好", {scored("张三", 90)}, "李四很好"}, {"对呀", {}, "李四很好对呀"}}},
      {"symbol mode keeps the held name, not the filler before it",
       kSymbolMode,
       {{"嗯嗯嗯嗯嗯张三", {}, "张三"}, {"李四", {scored("张三", 0)}, "李四"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AsrResultProcessor p = NewAsrResultProcessor(std::vector<std::string>{"张三", "李四"});
    for (const Step& s : c.steps) {
      EXPECT_EQ(p.FeedSegment(s.segment, c.mode), s.emitted) << s.segment;
      EXPECT_EQ(p.streamBuffer(), s.buffer) << s.segment;
    }
  }
}

}  // namespace
}  // namespace quorvel::names
