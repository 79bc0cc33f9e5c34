/*
 * Checks how cells of a name column turn into a roster, and what is then derived from that roster:
 * reminder texts, duplicate and homophone lists, and the engine's results mapped back to rows.
 * Most tests run the same path: cells go through buildRoster, and its entries and rowsByName feed
 * buildRosterInfo or buildAsrRecords. Whole entries are compared, so a wrong row or label fails as
 * surely as a wrong name. The JSON tests compare the dumped text exactly, which pins key order and
 * which keys are left out as well as the values.
 */
#include "names/roster.h"

#include <gtest/gtest.h>

namespace quorvel::names {
namespace {

// Builds the label from the row, so an expected entry checks name, row and label together through
// RosterEntry's operator==.
RosterEntry entry(std::string name, std::int64_t row) {
  return {std::move(name), row, "第 " + std::to_string(row) + " 行"};
}

// Places the names on consecutive rows from 2 on: the name at index 0 gets row 2, the one at index
// 3 gets row 5. The row numbers expected in the tests below rest on this offset.
Roster rosterOf(const std::vector<std::string>& names) {
  std::vector<NameCell> cells;
  for (std::size_t i = 0; i < names.size(); ++i) cells.push_back({static_cast<std::int64_t>(i + 2), names[i]});
  return buildRoster(cells);
}

TEST(Roster, CellsBecomeCleanedEntriesWithTheirRows) {
  // Row 4 holds only white space and row 6 is missing, so entries must carry the row of their cell
  // and not a running count. White space inside a name goes too, the ideographic space U+3000
  // included, which makes rows 2, 3 and 5 the same name.
  const std::vector<NameCell> cells = {
      {2, "张三"}, {3, " 张 三 "}, {4, "  "}, {5, "张\u3000三"}, {7, "李四\t"}, {12, "王五"},
  };
  const Roster r = buildRoster(cells);
  const std::vector<RosterEntry> want = {entry("张三", 2), entry("张三", 3), entry("张三", 5), entry("李四", 7),
                                         entry("王五", 12)};
  EXPECT_EQ(r.entries, want);
  EXPECT_EQ(r.names, (std::vector<std::string>{"张三", "张三", "张三", "李四", "王五"}));
  EXPECT_EQ(r.rowsByName.at("张三"), (std::vector{entry("张三", 2), entry("张三", 3), entry("张三", 5)}));
  EXPECT_EQ(r.rosterByRow.at(12), entry("王五", 12));
  EXPECT_FALSE(r.rosterByRow.contains(4));
  EXPECT_EQ(r.entries[4].Label, "第 12 行");
}

TEST(Roster, ColumnHeadersAreToldFromNames) {
  for (const char* header : {"姓名", "姓 名", "名字", "学生姓名", "Name", " NAME ", "Student Name", "姓名：",
                             "姓名/学号", "学号／姓名", "姓名（学号）", "序号、姓名", "No. | Name", "学生名单"}) {
    EXPECT_TRUE(isColumnHeader(header)) << header;
  }
  // Names, and headers of other columns.
  for (const char* text :
       {"张三", "姓名张", "名", "欧阳学生", "Nam", "Names Li", "学号", "成绩", "学号/成绩", "/", ""}) {
    // A header word at the start is not enough: 姓名张 and "Names Li" remain names. A joined text
    // needs a part that names the name column, so 学号/成绩 fails where 学号/姓名 passes.
    EXPECT_FALSE(isColumnHeader(text)) << text;
  }
}

TEST(Roster, OnlyAFirstHeaderCellIsLeftOutWithAReminder) {
  // The blank cell on row 1 does not count as the first cell, so the header is still found on row
  // 2. The 姓名 on row 4 comes after it and stays as an entry.
  const Roster headed = buildRoster(std::vector<NameCell>{{1, "  "}, {2, " 学生姓名 "}, {3, "张三"}, {4, "姓名"}});
  ASSERT_TRUE(headed.header);
  EXPECT_EQ(headed.header->Row, 2);
  EXPECT_EQ(headed.entries, (std::vector{entry("张三", 3), entry("姓名", 4)}));
  EXPECT_FALSE(headed.rosterByRow.contains(2));
  EXPECT_EQ(headerReminder(headed), "第 2 行「学生姓名」是表头，已跳过；可把姓名开始行设为 3");

  const Roster plain = rosterOf({"张三", "姓名"});
  EXPECT_FALSE(plain.header);
  EXPECT_EQ(plain.entries.size(), 2u);
  EXPECT_EQ(headerReminder(plain), std::nullopt);
}

TEST(Roster, CellsLongerThanAnyNameAreLeftOutByRow) {
  // Exactly 20 characters but 60 bytes in UTF-8, so a limit counted in bytes would wrongly drop
  // it. On row 4 it also has a space on each side, which must be taken out before the length is
  // measured.
  const std::string twenty = "欧阳一二三四五六七八九十甲乙丙丁戊己庚辛";
  const std::string long21 = twenty + "壬";
  const Roster r = buildRoster(std::vector<NameCell>{
      {2, "张三"}, {3, long21}, {4, " " + twenty + " "}, {5, std::string(30000, 'x')}, {6, "王 五"}});
  EXPECT_EQ(r.entries, (std::vector{entry("张三", 2), entry(twenty, 4), entry("王五", 6)}));
  EXPECT_EQ(r.tooLong, (std::vector<std::int64_t>{3, 5}));
  EXPECT_EQ(tooLongReminder(r), "第 3、5 行的内容超过 20 个字，不是姓名，已跳过");
  EXPECT_EQ(tooLongReminder(rosterOf({"张三"})), std::nullopt);

  // A sheet of long cells is summed up, not listed.
  const Roster many = rosterOf(std::vector<std::string>(12, long21));
  EXPECT_TRUE(many.entries.empty());
  // The twelve cells stand on rows 2 to 13; the text lists the first ten rows and then gives the
  // total.
  EXPECT_EQ(tooLongReminder(many), "第 2、3、4、5、6、7、8、9、10、11 行等 12 行的内容超过 20 个字，不是姓名，已跳过");
}

TEST(Roster, DuplicatesSortedByCodePoint) {
  const Roster r = rosterOf({"王五", "张三", "王五", "张三", "李四"});
  const rosterInfo info = buildRosterInfo(r.entries, r.rowsByName);
  // 张 (U+5F20) sorts before 王 (U+738B), although 王五 comes first on the sheet.
  EXPECT_EQ(info.Duplicates, (std::vector<std::string>{"张三", "王五"}));
  // A repeated name alone forms no homophone group; that takes two different names.
  EXPECT_TRUE(info.Homophones.empty());
  EXPECT_EQ(duplicatesReminder(info),
            "提醒：名单里有重复姓名 张三、王五。录入到这些姓名时会弹出选择，需要你指定具体行号");
  EXPECT_EQ(homophonesReminder(info), std::nullopt);
}

TEST(Roster, HomophoneGroupsComeWholeInRosterOrder) {
  const std::vector<NameCell> cells = {{2, "李明"}, {3, "张伟"}, {4, "章伟"}, {5, "黎明"}, {6, "张伟"}, {9, "李明"}};
  const Roster r = buildRoster(cells);
  const rosterInfo info = buildRosterInfo(r.entries, r.rowsByName);
  EXPECT_EQ(info.Duplicates, (std::vector<std::string>{"张伟", "李明"}));
  const std::vector<std::vector<RosterEntry>> groups = {
      {entry("李明", 2), entry("黎明", 5), entry("李明", 9)},
      {entry("张伟", 3), entry("章伟", 4), entry("张伟", 6)},
  };
  // Groups follow the row of their first member, and a repeated name brings in each of its rows,
  // so 李明 appears for rows 2 and 9. The summary below names it once.
  EXPECT_EQ(info.Homophones, groups);
  EXPECT_EQ(homophoneSummary(info.Homophones), (std::vector<std::string>{"李明/黎明", "张伟/章伟"}));
  EXPECT_EQ(homophonesReminder(info),
            "提醒：名单里有同音姓名 李明/黎明、张伟/章伟。录入到这些姓名时会弹出选择，需要你确认是哪一位");
}

// A name that shows like another one is grouped with it: hidden characters
// are not seen, and a right-to-left override turns what follows it round.
TEST(Roster, NamesThatShowAlikeAreGrouped) {
  // U+2069 closes an isolate, not an override, so in that case 五王 is still turned round and shows
  // as 王五.
  const std::pair<std::string, bool> cases[] = {
      {"王\u200b五", true},       {"\u202e五王", true},
      {"\u202e五王\u202c", true}, {"\u2067五王", false},        // an isolate keeps the order of Chinese characters
      {"\u202d王五", true},       {"\u202e五\u202c王", false},  // shows as 五王
      {"\u202e五王\u2069", true}, {"五王", false},
  };
  for (const auto& [name, grouped] : cases) {
    const Roster r = rosterOf({"王五", name});
    const rosterInfo info = buildRosterInfo(r.entries, r.rowsByName);
    EXPECT_EQ(info.Homophones.size(), grouped ? 1u : 0u) << name;
  }
}

TEST(Roster, InfoJsonUsesNullForEmptyLists) {
  const Roster plain = rosterOf({"张三", "李四"});
  EXPECT_EQ(json::dump(toJson(buildRosterInfo(plain.entries, plain.rowsByName))),
            R"({"entries":[{"name":"张三","row":2,"label":"第 2 行"},{"name":"李四","row":3,"label":"第 3 行"}],)"
            R"("duplicates":null,"homophones":null})");
  const Roster empty = rosterOf({});
  // Without students the entries are still written as [], unlike the other two lists, which become
  // null.
  EXPECT_EQ(json::dump(toJson(buildRosterInfo(empty.entries, empty.rowsByName))),
            R"({"entries":[],"duplicates":null,"homophones":null})");
  const Roster both = rosterOf({"李明", "黎明", "李明"});
  EXPECT_EQ(
      json::dump(toJson(buildRosterInfo(both.entries, both.rowsByName))),
      R"({"entries":[{"name":"李明","row":2,"label":"第 2 行"},{"name":"黎明","row":3,"label":"第 3 行"},)"
      R"({"name":"李明","row":4,"label":"第 4 行"}],"duplicates":["李明"],"homophones":[[{"name":"李明","row":2,)"
      R"("label":"第 2 行"},{"name":"黎明","row":3,"label":"第 3 行"},{"name":"李明","row":4,"label":"第 4 行"}]]})");
}

TEST(Roster, AsrRecordsMapNamesToRows) {
  const std::vector<NameCell> cells = {{2, "李明"}, {3, "王五"}, {5, "黎明"}, {9, "李明"}};
  const Roster r = buildRoster(cells);
  std::vector<ExtractResult> results(4);
  results[0].Name = "李明";
  results[0].Score = 88.5;
  results[0].Candidates = {"李明", "黎明"};
  results[1].Name = "王五";
  results[1].Score = 95;
  results[2].Name = "赵六";  // not on the roster
  results[3].Name = "黎明";
  results[3].Candidates = {"李明", "黎明"};

  const auto records = buildAsrRecords(results, r.rowsByName);
  // 赵六 is dropped without leaving a gap, so records[2] comes from results[3].
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Name, "李明");
  EXPECT_EQ(records[0].Score, 88.5);
  EXPECT_EQ(records[0].Row, 0);
  EXPECT_EQ(records[0].Label, "");
  // Candidates follow the order of the engine's names, each expanded to its rows: both rows of 李明
  // (2, 9) come before row 5 of 黎明. With several rows fitting, Row stays 0 and Label empty.
  EXPECT_EQ(records[0].Candidates, (std::vector{entry("李明", 2), entry("李明", 9), entry("黎明", 5)}));
  EXPECT_EQ(json::dump(toJson(records[1])), R"({"name":"王五","score":95,"row":3,"label":"第 3 行"})");
  asrRecord fractional = records[1];
  fractional.Score = 77.75;
  EXPECT_EQ(json::dump(toJson(fractional)), R"({"name":"王五","score":77.75,"row":3,"label":"第 3 行"})");
  // 黎明 stands on one row only, but the engine's second candidate keeps the row open. A zero score
  // is written here, whereas an ExtractResult leaves it out.
  EXPECT_EQ(json::dump(toJson(records[2])),
            R"({"name":"黎明","score":0,"row":0,"label":"","candidates":[{"name":"李明","row":2,"label":"第 2 行"},)"
            R"({"name":"李明","row":9,"label":"第 9 行"},{"name":"黎明","row":5,"label":"第 5 行"}]})");
}

TEST(Roster, ExtractResultJsonLeavesOutZeroScoreAndNoCandidates) {
  ExtractResult r;
  r.Name = "张三";
  r.RejectReason = kMissingContext;
  EXPECT_EQ(json::dump(toJson(r)), R"({"name":"张三","is_valid":false,"reject_reason":"missing_context"})");
  r.Score = 90;
  r.IsValid = true;
  r.RejectReason.clear();
  r.Candidates = {"张三", "章三"};
  // An empty reject_reason is still written, while score and candidates appear only once they are
  // set.
  EXPECT_EQ(json::dump(toJson(r)),
            R"({"name":"张三","score":90,"is_valid":true,"reject_reason":"","candidates":["张三","章三"]})");
  r.Score = 85.5;
  r.Candidates.clear();
  EXPECT_EQ(json::dump(toJson(r)), R"({"name":"张三","score":85.5,"is_valid":true,"reject_reason":""})");
}

}  // namespace
}  // namespace quorvel::names
