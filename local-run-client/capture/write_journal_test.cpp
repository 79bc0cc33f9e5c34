#include "capture/write_journal.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono;
using testing::readText;
using testing::ScopedEnv;
using testing::TempDir;

// Local times are printed in UTC here, so that the lines are known.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override { tzset(); }
  void TearDown() override {
    tz.reset();
    tzset();
  }

  std::optional<ScopedEnv> tz{std::in_place, "TZ", "UTC"};
  // 2026-03-02 14:05:09 UTC
  const system_clock::time_point morning = sys_days{year{2026} / 3 / 2} + hours{14} + minutes{5} + seconds{9};
};

TEST(CsvField, QuotesWhatWouldSplitTheLineAndDisarmsFormulas) {
  const std::pair<std::string, std::string> cases[] = {
      {"张三", "张三"},
      {"", ""},
      {"95", "95"},
      {"张,三", "\"张,三\""},
      {"张;三", "\"张;三\""},  // the separator where the decimal mark is a comma
      {"说\"好\"", "\"说\"\"好\"\"\""},
      {"两\n行", "\"两\n行\""},
      {"回车\r", "\"回车\r\""},
      {"=1+2", "'=1+2"},
      {"+86", "'+86"},
      {"-5", "'-5"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1", "'\t=1"},
      {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
      {"a=b", "a=b"},  // only a leading sign starts a formula
  };
  for (const auto& [text, field] : cases) EXPECT_EQ(csvField(text), field) << text;
}

// A reader that splits on ";" (or on "," or at a line break before it looks at
// quotes) sees each piece as a cell of its own: none may start a formula.
TEST(CsvField, DisarmsFormulasAfterEverySeparatorInside) {
  const std::pair<std::string, std::string> cases[] = {
      {"李四;=cmd|' /C calc'!A0;", "\"李四;'=cmd|' /C calc'!A0;\""},
      {"一班;=9+9", "\"一班;'=9+9\""},
      {"\n=6+6", "\"\n'=6+6\""},
      {"85\r\n+1", "\"85\r\n'+1\""},
      {"a,-1,@b", "\"a,'-1,'@b\""},
      {"=1;=2", "\"'=1;'=2\""},
      {"a;b=c", "\"a;b=c\""},  // a sign inside a piece starts nothing
  };
  for (const auto& [text, field] : cases) EXPECT_EQ(csvField(text), field) << text;
}

TEST_F(JournalTest, LinesAndTheDailyFileWithItsMarkAndHeader) {
  const JournalEntry write{morning, "张三", 5, "B5", "85", "70", JournalAction::Write, "成绩.xlsx", "初一(3)班"};
  const JournalEntry undo{morning + 3s, "张三", 5, "B5", "70", "85", JournalAction::Undo, "成绩.xlsx", "初一(3)班"};
  EXPECT_EQ(journalCsvLine(write), "2026-03-02 14:05:09,张三,5,B5,85,70,写入,成绩.xlsx,初一(3)班\r\n");
  EXPECT_EQ(journalCsvLine(JournalEntry{morning, "=cmd", 7, "B7", "", "✔️", JournalAction::Write, "a,b.xlsx", "=A1"}),
            "2026-03-02 14:05:09,'=cmd,7,B7,,✔️,写入,\"a,b.xlsx\",'=A1\r\n");

  TempDir dir;
  const std::filesystem::path folder = dir / "journal";  // made on the first line
  {
    JournalFile file(folder);
    ASSERT_TRUE(file.append(write));
    // Flushed line by line: readable while the file is still open.
    const std::string mark = "\xEF\xBB\xBF";
    EXPECT_EQ(readText(file.pathFor(morning)), mark + std::string(kJournalCsvHeader) + journalCsvLine(write));
    ASSERT_TRUE(file.append(undo));
  }
  // A later run of the same day appends without a second mark or header; the
  // next day gets a file of its own.
  JournalFile again(folder);
  ASSERT_TRUE(again.append(write));
  ASSERT_TRUE(again.append(JournalEntry{morning + 24h, "李四", 6, "B6", "", "90", JournalAction::Write, "", ""}));
  const std::string day1 = readText(again.pathFor(morning));
  EXPECT_EQ(day1, "\xEF\xBB\xBF" + std::string(kJournalCsvHeader) + journalCsvLine(write) + journalCsvLine(undo) +
                      journalCsvLine(write));
  EXPECT_EQ(again.pathFor(morning).filename(), std::filesystem::path(u8"录入记录-2026-03-02.csv"));
  EXPECT_EQ(readText(again.pathFor(morning + 24h)),
            "\xEF\xBB\xBF" + std::string(kJournalCsvHeader) + "2026-03-03 14:05:09,李四,6,B6,,90,写入,,\r\n");
}

TEST_F(JournalTest, AFolderThatCannotBeMadeFailsTheLine) {
  TempDir dir;
  testing::writeText(dir / "file", "x");
  JournalFile file(dir / "file" / "journal");
  const Status st = file.append(JournalEntry{morning, "张三", 5, "B5", "", "95", JournalAction::Write, "", ""});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("无法打开录入记录文件 ")) << st.error().message();
}

#ifndef _WIN32
// A link planted where today's file goes is refused, not written through.
TEST_F(JournalTest, APlantedLinkIsNotWrittenThrough) {
  TempDir dir, elsewhere;
  testing::writeText(elsewhere / "victim", "precious");
  JournalFile file(dir.path());
  std::filesystem::create_symlink(elsewhere / "victim", file.pathFor(morning));
  const Status st = file.append(JournalEntry{morning, "张三", 5, "B5", "", "95", JournalAction::Write, "", ""});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "录入记录文件 " + file.pathFor(morning).string() + " 是符号链接或特殊文件，拒绝使用");
  EXPECT_EQ(readText(elsewhere / "victim"), "precious");
}
#endif

TEST(EntryLines, NameTheCellAndWhatWasReplaced) {
  EXPECT_EQ(writeLogLine(JournalEntry{{}, "张三", 5, "B5", "", "95", JournalAction::Write, "", ""}), "张三 → B5 = 95");
  EXPECT_EQ(writeLogLine(JournalEntry{{}, "张三", 5, "B5", "85", "70", JournalAction::Write, "", ""}),
            "张三 → B5 = 70（原为 85）");
  EntryProgress p{.entered = 1, .total = 3, .missing = {{"王五", 7, "第 7 行"}, {"王五", 9, "第 9 行"}}};
  EXPECT_EQ(missingLogLine(p), "本次未录入：王五（第 7 行）、王五（第 9 行）");
  EXPECT_EQ(
      json::dump(toJson(p)),
      R"({"entered":1,"total":3,"missing":[{"name":"王五","row":7,"label":"第 7 行"},{"name":"王五","row":9,"label":"第 9 行"}],"missingText":"王五（第 7 行）、王五（第 9 行）"})");
}

}  // namespace
}  // namespace quorvel
