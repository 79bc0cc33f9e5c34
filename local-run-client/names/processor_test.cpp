/*
 * Pins down the name engine at three depths: the windows found in a text, the choice between
 * overlapping ones, and the records of whole utterances. The Extraction tests call
 * extractNameEntities directly, so their expectations still contain names that overlap; the record
 * and stream tests go through ProcessStream or FeedSegment, where overlaps are settled and scores
 * attached. FeedSegment keeps state between calls, so the steps of a stream case build on each
 * other and their order matters, while a new case starts with a new processor. Small builders make
 * the expected records, each starting from a plain scored one.
 */
#include "names/processor.h"

#include <gtest/gtest.h>

#include "utils/utf8.h"

namespace quorvel::names {

// GoogleTest finds this overload through the namespace of its argument, so it stands outside the
// unnamed namespace below. With it a failed comparison shows the record as JSON instead of raw
// bytes.
void PrintTo(const ExtractResult& r, std::ostream* os) { *os << json::dump(toJson(r)); }

namespace {

// Entity positions count code points, so the tests hand the engine decoded text. utf8::next moves
// `pos` forward itself, which is why the loop has no increment.
std::u32string cps(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out += utf8::next(text, pos);
  return out;
}

// The order is kept, so comparing the result also checks the order in which the engine returns its
// entities.
std::vector<std::string> foundNames(const std::vector<nameEntity>& entities) {
  std::vector<std::string> out;
  out.reserve(entities.size());
  for (const auto& e : entities) out.push_back(e.StandardName);
  return out;
}

// The base of the other builders: choice, worded and nearest call it, directly or through each
// other, and then set the fields in which they differ.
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
      {{"张三"}, "张 三", {}},   // a window never crosses a space,
      {{"张三"}, "张a三", {}},   // a letter,
      {{"张三"}, "张1三", {}},   // a digit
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
  // A new processor per case keeps one roster's names and cached similarities out of the next
  // case.
  for (const auto& c : cases) {
    AsrResultProcessor p = NewAsrResultProcessor(c.roster);
    EXPECT_EQ(foundNames(p.extractNameEntities(cps(c.text))), c.found) << c.text;
  }
}

TEST(Extraction, EntityCarriesPositionsScoreAndLength) {
  // The roster is a temporary that is gone after this statement. That works because NameCandidate
  // holds its name as a std::string of its own, not as a view into the span.
  AsrResultProcessor p = NewAsrResultProcessor(std::vector<std::string>{"刘洋"});
  const auto found = p.extractNameEntities(cps("好的牛洋九十"));
  ASSERT_EQ(found.size(), 1u);
  // 好 and 的 take positions 0 and 1, so 牛洋 starts at 2 and ends before 4. Counted in UTF-8 bytes
  // these would be 6 and 12.
  EXPECT_EQ(found[0].StartIdx, 2);
  EXPECT_EQ(found[0].EndIdx, 4);
  EXPECT_EQ(found[0].Length, 2);
  // The mean over both characters: 洋 matches itself with 1 and 牛 scores 0.96 against 刘, so (0.96 +
  // 1) / 2 = 0.98.
  EXPECT_DOUBLE_EQ(found[0].Score, 0.98);
  EXPECT_TRUE(found[0].Candidates.empty());
}

TEST(Extraction, ThresholdsByLength) {
  // Longer names tolerate more difference up to five characters; from six on the threshold is back
  // at the 0.80 that also serves 0 and 1.
  const std::pair<int, double> cases[] = {{0, 0.80}, {1, 0.80}, {2, 0.85}, {3, 0.75},
                                          {4, 0.70}, {5, 0.65}, {6, 0.80}, {9, 0.80}};
  for (auto [k, want] : cases) EXPECT_EQ(getThresholdByLen(k), want) << k;
}

TEST(Extraction, SimilarityExactlyAtTheThresholdIsFound) {
  // 抛 pao1 against 巴 ba1: initials 75, finals 50, tones 100, so 0.7; the window scores (1 + 0.7) / 2.
  AsrResultProcessor p = NewAsrResultProcessor(std::vector<std::string>{"张巴"});
  const auto text = cps("张抛");
  const SyllableId window[] = {p.primaryPinyin(text[0]), p.primaryPinyin(text[1])};
  // Compared without tolerance on purpose: the sum has to give the very double that
  // getThresholdByLen returns. Only then does the next line show that a window equal to the
  // threshold is accepted, and not just one slightly above it.
  ASSERT_EQ(p.maxSimilarity(window, p.candidates()[0]), getThresholdByLen(2));
  EXPECT_EQ(foundNames(p.extractNameEntities(text)), std::vector<std::string>{"张巴"});
}

// The text is written exactly as the third roster name, so that one is the result although 李明
// comes earlier. The choice list follows roster order, which puts 李明 first, and the second 李明 adds
// nothing to it. 王五, at index 1, sounds like no other name here and so has no choice list.
TEST(Extraction, HomophoneCandidates) {
  AsrResultProcessor p = NewAsrResultProcessor(std::vector<std::string>{"李明", "王五", "黎明", "李明"});
  const auto found = p.extractNameEntities(cps("黎明"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].StandardName, "黎明");
  EXPECT_EQ(found[0].Candidates, (std::vector<std::string>{"李明", "黎明"}));
  EXPECT_TRUE(p.candidateNames(1).empty());

  // Two students who share one written name give a single distinct name, and a choice needs at
  // least two. Telling their rows apart is left to buildAsrRecords in roster.cpp.
  AsrResultProcessor twice = NewAsrResultProcessor(std::vector<std::string>{"张伟", "张伟"});
  const auto zhang = twice.extractNameEntities(cps("张伟"));
  ASSERT_EQ(zhang.size(), 1u);
  EXPECT_TRUE(zhang[0].Candidates.empty());
}

TEST(Extraction, LengthIndex) {
  AsrResultProcessor p = NewAsrResultProcessor(std::vector<std::string>{"张三", "欧阳娜娜", "李四", "司马相如之子"});
  // Lengths are in code points, so 司马相如之子 counts 6.
  EXPECT_EQ(p.maxNameLen(), 6);
  // The index holds positions in candidates(), not names: 张三 is 0 and 李四 is 2. Lengths that no
  // name has, and those outside the table such as 7 or -1, give an empty span instead of reading
  // past it.
  EXPECT_EQ(std::vector<std::size_t>(p.candidatesByLen(2).begin(), p.candidatesByLen(2).end()),
            (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(p.candidatesByLen(4).size(), 1u);
  EXPECT_TRUE(p.candidatesByLen(3).empty());
  EXPECT_TRUE(p.candidatesByLen(7).empty());
  EXPECT_TRUE(p.candidatesByLen(-1).empty());
  // The longest name here has two characters, yet the result is 5: short rosters do not pull the
  // maximum below that, while the six-character name above raises it.
  EXPECT_EQ(NewAsrResultProcessor(std::vector<std::string>{"张三"}).maxNameLen(), 5);
}

TEST(Extraction, FullSimilarityCacheGivesTheSameResults) {
  const std::vector<std::string> roster = {"张三", "李四", "王五", "刘洋", "欧阳娜娜", "黎明"};
  const auto text = cps("张三九十李四八十嗯王五一百刘洋欧阳娜娜六十黎明");
  AsrResultProcessor unlimited = NewAsrResultProcessor(roster);
  // With room for ten similarities the cache fills up during the first pass.
  AsrResultProcessor limited(roster, defaultAbsenceWords(), 10);
  const auto want = unlimited.extractNameEntities(text);
  EXPECT_EQ(limited.extractNameEntities(text), want);
  // The second pass starts with a full cache and mixes stored similarities with freshly computed
  // ones, which must not change an entity or its score.
  EXPECT_EQ(limited.extractNameEntities(text), want);
  EXPECT_EQ(limited.simCacheSize(), 10u);
  // Proves that this text needs more than ten similarities; otherwise the limited processor would
  // never have reached its limit and the comparison would show nothing.
  EXPECT_GT(unlimited.simCacheSize(), 10u);
  // Every character met is cached, with or without a reading.
  AsrResultProcessor p = NewAsrResultProcessor(roster);
  p.extractNameEntities(cps("张a，张"));
  // 张 occurs twice but is one key, next to the letter and the comma.
  EXPECT_EQ(p.primaryPinyinCacheSize(), 3u);
}

TEST(Overlaps, EarliestStartThenLongestWindow) {
  // Derives EndIdx from start and length, so the positions of an entity cannot contradict each
  // other.
  const auto entity = [](std::string name, int start, int len, double score) {
    nameEntity e;
    e.StandardName = std::move(name);
    e.StartIdx = start;
    e.EndIdx = start + len;
    e.Length = len;
    e.Score = score;
    return e;
  };
  // Given out of order to show that the input need not be sorted. 张三丰 and 张三 both start at 0 and
  // the longer wins, covering 0 to 2; that removes 三丰 at 1 and 李四 at 2, although the latter would
  // follow 张三 without overlap. 王五 at 5 is untouched.
  const std::vector<nameEntity> entities = {
      entity("李四", 2, 2, 1),   entity("张三", 0, 2, 1), entity("张三丰", 0, 3, 1),
      entity("三丰", 1, 2, 0.9), entity("王五", 5, 2, 1),
  };
  EXPECT_EQ(foundNames(resolveOverlaps(entities)), (std::vector<std::string>{"张三丰", "王五"}));
  // A name may start where the last one ends.
  EXPECT_EQ(foundNames(resolveOverlaps({entity("张三", 0, 2, 1), entity("李四", 2, 2, 1)})),
            (std::vector<std::string>{"张三", "李四"}));
  // One that sounds exactly like its name beats an earlier one that only sounds near (然后金泽静).
  EXPECT_EQ(foundNames(resolveOverlaps({entity("胡俊泽", 1, 3, 0.8), entity("金泽静", 2, 3, 1)})),
            (std::vector<std::string>{"金泽静"}));
  EXPECT_TRUE(resolveOverlaps({}).empty());
}

class Records : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so processor state is shared between the calls
  // within one test but not between tests.
  AsrResultProcessor p = NewAsrResultProcessor(std::vector<std::string>{"张三", "李四"});

  std::vector<ExtractResult> once(std::string text, EntryMode mode) {
    const std::vector<std::string> texts = {std::move(text)};
    return p.ProcessStream(texts, mode);
  }
};

TEST_F(Records, ProcessStreamInScoreMode) {
  // ProcessStream reports a name without a score as a record with a reason, where FeedSegment
  // would let it wait or list it in namesWithoutScore. The reason is kMissingContext when nothing
  // but punctuation follows the name, and kInvalidScore when other words do.
  ExtractResult missing;
  missing.Name = "张三";
  missing.RejectReason = kMissingContext;
  ExtractResult invalid = missing;
  invalid.RejectReason = kInvalidScore;
  EXPECT_EQ(once("张三，。", EntryMode::Score), std::vector{missing});
  EXPECT_EQ(once("张三很好", EntryMode::Score), std::vector{invalid});
  EXPECT_EQ(once("张三九十五，李四 八十。", EntryMode::Score), (std::vector{scored("张三", 95), scored("李四", 80)}));
  EXPECT_EQ(once("张三95", EntryMode::Score), std::vector{scored("张三", 95)});
  // A score ends where the next name begins, even with no punctuation between them, and a full
  // stop closing the sentence is not taken for a decimal point.
  EXPECT_EQ(once("张三八十五点五李四 85.5。", EntryMode::Score),
            (std::vector{scored("张三", 85.5), scored("李四", 85.5)}));
  EXPECT_TRUE(once("", EntryMode::Score).empty());
  // Several utterances above held a name without a score, yet ProcessStream leaves none waiting.
  EXPECT_EQ(p.waitingName(), "");
}

TEST_F(Records, ProcessStreamJoinsTextsAndKeepsSymbolRecords) {
  EXPECT_EQ(once("张三李四", EntryMode::Symbol), (std::vector{scored("张三", 0), scored("李四", 0)}));
  // The joining space would split a name, as "张 三" shows, but it does not keep a name from the
  // score that follows it.
  const std::vector<std::string> texts = {"张三", "九十"};
  EXPECT_EQ(p.ProcessStream(texts, EntryMode::Score), std::vector{scored("张三", 90)});
}

// What lies past kMaxUtteranceLength characters is never read, in either call.
TEST_F(Records, AnUtteranceIsReadUpToItsBound) {
  // `filler` counts characters, not bytes, as the bound does. The name and score add five more.
  const auto utterance = [](std::size_t filler) {
    std::string text;
    for (std::size_t i = 0; i < filler; ++i) text += "嗯";
    return text + "张三九十五";
  };
  // With 495 fillers the last character sits at index 499 and is still read. With 500 the name
  // starts at index 500, the first one cut off, so not even the name is found.
  const std::pair<std::size_t, std::vector<ExtractResult>> cases[] = {
      {kMaxUtteranceLength - 5, {scored("张三", 95)}},  // ends on the bound
      {kMaxUtteranceLength, {}},                        // starts on it
      {100000, {}},
  };
  for (const auto& [filler, records] : cases) {
    EXPECT_EQ(once(utterance(filler), EntryMode::Score), records) << filler;
    // Both calls use the same processor. They do not disturb each other, since the name here
    // either has its score or lies past the bound, and so none is left waiting for the next round.
    EXPECT_EQ(p.FeedSegment(utterance(filler), EntryMode::Score), records) << filler;
  }
}

ExtractResult choice(std::string name, double score, std::vector<std::string> candidates) {
  ExtractResult r = scored(std::move(name), score);
  r.Candidates = std::move(candidates);
  return r;
}

// The score stays 0 beside the word; applyFullMark in roster.cpp later replaces it for a full-mark
// word.
ExtractResult worded(std::string name, std::string word) {
  ExtractResult r = scored(std::move(name), 0);
  r.Word = std::move(word);
  return r;
}

// The record carries the first candidate as its name and the flag that makes buildAsrRecords ask
// even about a single student. `candidates` must not be empty.
ExtractResult nearest(std::vector<std::string> candidates, double score) {
  ExtractResult r = choice(candidates.front(), score, candidates);
  r.Nearest = true;
  return r;
}

// Utterances fed one after another into one run's engine in score mode, and
// the records each gives, with what stays waiting and what is given up.
TEST(Stream, MarksGoToTheNameThatWasMeantOrNowhere) {
  // The defaults are expectations too: a step that leaves out `waiting` and `givenUp` demands that
  // no name waits and that none was given up.
  struct Step {
    std::string utterance;
    std::vector<ExtractResult> records;
    std::string waiting = {};
    std::vector<std::string> givenUp = {};
  };
  struct Case {
    std::string name;
    std::vector<std::string> roster;
    std::vector<Step> steps;
  };
  // In 雷三七十四 the 三 may stand for 山 because 七十四 is still left as the score, giving 74. In 肖怡七 the 七
  // is the only numeral, so it stays the score 7 and 肖怡琪 is not chosen. 李民 comes closest to 李敏,
  // but 李明 lies within kNearTieMargin, so the record is named 李敏 and offers both in roster order.
  const Case cases[] = {
      {"a score's digits are never a name (十五 sounds like 石午)",
       {"张三", "石午"},
       {{"张三九十五", {scored("张三", 95)}}}},
      {"nor through a rare reading (郝 as shì)", {"戴宇", "郝一"}, {{"戴宇八十一", {scored("戴宇", 81)}}}},
      {"a numeral in the window is matched only by itself",
       {"吴奕", "吴逸思"},
       {{"吴奕一百", {scored("吴奕", 100)}}, {"吴逸思一百", {scored("吴逸思", 100)}}}},
      {"a name with a numeral is found when the numeral is heard",
       {"郝一", "王五"},
       {{"郝一九十", {scored("郝一", 90)}},
        {"好一八十", {scored("郝一", 80)}},
        {"郝衣七十", {scored("郝一", 70)}},  // 衣 sounds exactly like 一
        {"郝二七十", {}}}},
      {"a numeral stands for a name character only where it cannot be the score's",
       {"雷山", "肖怡", "肖怡琪"},
       {{"雷三七十四", {scored("雷山", 74)}}, {"肖怡七", {scored("肖怡", 7)}}}},
      {"ordinary words are no names unless written as one",
       {"肖一", "余翰"},
       {{"下一个余翰九十", {scored("余翰", 90)}}}},
      {"two names side by side: the first has no score",
       {"张三", "李四"},
       {{"张三李四八十", {scored("李四", 80)}, "", {"张三"}}}},
      {"the name alone, then its score",
       {"孙晨", "李四"},
       {{"孙晨", {}, "孙晨"},
        {"九十五", {scored("孙晨", 95)}},
        {"孙晨", {}, "孙晨"},
        {"嗯，那个九十五分", {scored("孙晨", 95)}}}},
      {"the end of an utterance separates two names",
       {"孙晨", "李四"},
       {{"孙晨", {}, "孙晨"}, {"李四八十", {scored("李四", 80)}, "", {"孙晨"}}}},
      {"a waiting name takes no score that follows other words",
       {"郭轩彤", "王五"},
       {{"郭轩彤", {}, "郭轩彤"}, {"陈怡五十九", {}, "", {"郭轩彤"}}}},
      {"digits without a name are not carried into the next utterance",
       {"郝一", "王五"},
       {{"薛敏八十一", {}}, {"终勇一百", {}}}},
      {"a score that cannot be read gives the name up at once",
       {"张三", "李四"},
       {{"张三一千", {}, "", {"张三"}}, {"九十", {}}}},
      {"zero, two and half points are scores",
       {"杨勇", "吴敏"},
       {{"杨勇零分", {scored("杨勇", 0)}},
        {"吴敏两分", {scored("吴敏", 2)}},
        {"杨勇九十五分半", {scored("杨勇", 95.5)}}}},
      {"a word instead of a score, after the name only",
       {"张三", "李四", "秦佳"},
       {{"张三缺考", {worded("张三", "缺考")}},
        {"李四满分", {worded("李四", "满分")}},
        {"张三请假", {worded("张三", "请假")}},  // 请假 is not taken for 秦佳
        {"缺考", {}},
        {"张三", {}, "张三"},
        {"嗯，免考", {worded("张三", "免考")}}}},
      {"a name with a character lost is asked about with the nearest students",
       {"江瑞伟", "江伟东", "王芳"},
       {{"江伟九十五", {nearest({"江瑞伟", "江伟东"}, 95)}},
        {"那个王方八十江伟", {scored("王芳", 80)}, "", {}},
        {"江伟", {}},
        {"江伟很好", {}}}},
      {"text near no student offers nothing", {"江瑞伟", "王芳"}, {{"今天天气九十五", {}}, {"嗯九十", {}}}},
      {"saying the waiting name again with its score",
       {"张三", "李四"},
       {{"张三", {}, "张三"}, {"张三九十", {scored("张三", 90)}}}},
      {"a near tie asks", {"李明", "李敏"}, {{"李民八十", {choice("李敏", 80, {"李明", "李敏"})}}}},
      {"an exact name does not", {"李明", "李敏"}, {{"李敏八十", {scored("李敏", 80)}}}},
      {"the streaming examples: the score with the next utterance",
       {"张三", "李四"},
       {{"张三", {}, "张三"}, {"九十", {scored("张三", 90)}}}},
      {"a name at the end waits for the next utterance",
       {"张三", "李四"},
       {{"张三九十李四", {scored("张三", 90)}, "李四"}, {"七十五", {scored("李四", 75)}}}},
      {"a name followed by filler waits, and is given up for the next name",
       {"张三", "李四"},
       {{"张三嗯", {}, "张三"}, {"李四八十", {scored("李四", 80)}, "", {"张三"}}}},
      {"names without a score are told once; the last one waits",
       {"张三", "李四"},
       {{"张三很好李四嗯张三", {}, "张三", {"李四"}}, {"九十", {scored("张三", 90)}}, {"今天很好", {}}}},
      {"filler before the first name is dropped",
       {"张三", "李四"},
       {{"嗯那个", {}}, {"张三100", {scored("张三", 100)}}}},
      {"decimals",
       {"张三", "李四"},
       {{"张三七十七点七五李四", {scored("张三", 77.75)}, "李四"}, {"九十二点五分", {scored("李四", 92.5)}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AsrResultProcessor p = NewAsrResultProcessor(c.roster);
    for (const Step& s : c.steps) {
      // Has to run before the two checks below, which read the state this call leaves behind. A
      // mismatch does not stop the case, so one wrong step can make later ones fail as well.
      EXPECT_EQ(p.FeedSegment(s.utterance, EntryMode::Score), s.records) << s.utterance;
      EXPECT_EQ(p.waitingName(), s.waiting) << s.utterance;
      EXPECT_EQ(p.namesWithoutScore(), s.givenUp) << s.utterance;
    }
  }
}

TEST(Stream, TheRunsAbsenceWordsReplaceTheDefaults) {
  const std::vector<std::string> words = {"病假"};
  // The given words take the place of the default ones, but 满分 does not belong to that list and is
  // still understood.
  AsrResultProcessor p = NewAsrResultProcessor(std::vector<std::string>{"张三", "李四"}, words);
  EXPECT_EQ(p.FeedSegment("张三病假李四满分", EntryMode::Score),
            (std::vector{worded("张三", "病假"), worded("李四", "满分")}));
  EXPECT_EQ(p.FeedSegment("张三缺考", EntryMode::Score), std::vector<ExtractResult>{});
  EXPECT_EQ(p.waitingName(), "张三");  // 缺考 is talk here: the score may still come
}

TEST(NearestNames, ProcessStreamOffersThemToo) {
  AsrResultProcessor q = NewAsrResultProcessor(std::vector<std::string>{"江瑞伟", "李四"});
  // 江伟 stands before the first clear name and lacks a character of 江瑞伟. Its 95 therefore becomes a
  // record of its own ahead of 李四's, offering the one student near enough.
  const std::vector<std::string> texts = {"江伟九十五，李四八十"};
  EXPECT_EQ(q.ProcessStream(texts, EntryMode::Score), (std::vector{nearest({"江瑞伟"}, 95), scored("李四", 80)}));
}

TEST(Stream, SymbolModeGivesEveryNameOfTheUtterance) {
  AsrResultProcessor p = NewAsrResultProcessor(std::vector<std::string>{"张三", "李四", "石午"});
  EXPECT_EQ(p.FeedSegment("张三李四", EntryMode::Symbol), (std::vector{scored("张三", 0), scored("李四", 0)}));
  // 石午 sounds like 十五. Symbol mode lets a numeral stand in for a name character, but a window made
  // of numerals alone is still no name.
  EXPECT_EQ(p.FeedSegment("十五", EntryMode::Symbol), std::vector<ExtractResult>{});
  EXPECT_EQ(p.waitingName(), "");
}

}  // namespace
}  // namespace quorvel::names
