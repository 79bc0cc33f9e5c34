// Runs the real quorvel-names program on roster files and transcripts.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// the test's environment.
extern char** environ;

namespace {

using quorvel::testing::readText;
using quorvel::testing::TempDir;
using quorvel::testing::writeText;
using Json = nlohmann::ordered_json;

struct Outcome {
  // Stays -1 when the program cannot be started or is ended by a signal, so neither case can pass
  // for an expected exit status.
  int exitCode = -1;
  std::string out, err;
};

class NamesCli : public ::testing::Test {
 protected:
  TempDir dir;

  // Each call overwrites the same file, so a test has one roster at a time; further files are
  // written next to it by hand.
  std::string roster(std::string_view content) {
    const auto path = dir / "roster.txt";
    writeText(path, content);
    return path.string();
  }

  // Starts the program with `args`, `input` on its standard input, and waits for it.
  Outcome run(std::vector<std::string> args, std::string_view input = "") {
    // Standard input and both outputs are files, not pipes. The program can then stop reading
    // early or write a lot without either side blocking, which the test with the 8 MiB line
    // depends on.
    writeText(dir / "stdin", input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (dir / "stdin").c_str(), O_RDONLY, 0);
    // A test may run the program several times in one folder. Without O_TRUNC the tail of a longer
    // earlier output would remain behind the new one.
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), QUORVEL_NAMES_EXE);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // The pointers lead into the strings of args, so args must not change from here until the
    // program has been spawned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, QUORVEL_NAMES_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Outcome r;
    // Without a child there is nothing to wait for, and the output files may not exist.
    if (rc != 0) return r;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    r.out = readText(dir / "stdout");
    r.err = readText(dir / "stderr");
    return r;
  }
};

// Only text ended by a newline counts as a line: "a\nb" gives just "a". Comparing the lines
// therefore also checks that the last one was finished.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
    out.push_back(text.substr(start, lf - start));
  }
  return out;
}

// Json is the ordered variant, so the keys stay in this order, which matters wherever a record is
// compared as text.
Json entry(const std::string& name, int row) {
  return {{"name", name}, {"row", row}, {"label", "第 " + std::to_string(row) + " 行"}};
}

TEST_F(NamesCli, AnalyseRosterWithRepeatsAndHomophones) {
  // Rows are lines of the file, blank ones included: the title is row 1, the header row 2, and 黎明
  // row 5 because row 4 is empty. The spaces around and inside that name are dropped, and so are
  // the carriage returns.
  const auto path = roster("学生名单\r\n姓名\r\n李明\r\n\r\n 黎 明\r\n王五\r\n李明\r\n");
  const Outcome r = run({"analyse", path, "--start-row", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A repeated name is listed once under duplicates, but the homophone group holds every row, so
  // 李明 appears there with both 3 and 7.
  const Json want = {
      {"entries", {entry("李明", 3), entry("黎明", 5), entry("王五", 6), entry("李明", 7)}},
      {"duplicates", {"李明"}},
      {"homophones", Json::array({Json::array({entry("李明", 3), entry("黎明", 5), entry("李明", 7)})})},
  };
  EXPECT_EQ(Json::parse(r.out), want);
  EXPECT_EQ(lines(r.err), (std::vector<std::string>{
                              "第 2 行「姓名」是表头，已跳过；可把姓名开始行设为 3",
                              "提醒：名单里有重复姓名 李明。录入到这些姓名时会弹出选择，需要你指定具体行号",
                              "提醒：名单里有同音姓名 李明/黎明。录入到这些姓名时会弹出选择，需要你确认是哪一位",
                          }));
}

// A name that looks like another is grouped with it, and what a name holds
// reaches the terminal only as text.
TEST_F(NamesCli, LookAlikesAreFlaggedAndEscapesNeverReachTheTerminal) {
  const Outcome r = run({"analyse", roster("王五\n\u200F王五\n\x1B]0;x\x07李四\n\x1B]0;x\x07李四\n")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The repeated name with the escape sequence is a duplicate but forms no homophone group, since
  // a group needs two different names.
  EXPECT_EQ(Json::parse(r.out)["homophones"], Json::array({Json::array({entry("王五", 1), entry("\u200F王五", 2)})}));
  EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << r.err;
  EXPECT_EQ(lines(r.err),
            (std::vector<std::string>{
                "提醒：名单里有重复姓名 \\x{1B}]0;x\\x{7}李四。录入到这些姓名时会弹出选择，需要你指定具体行号",
                "提醒：名单里有同音姓名 王五/\u200F王五。录入到这些姓名时会弹出选择，需要你确认是哪一位",
            }));
}

TEST_F(NamesCli, AnalysePlainRosterHasNullListsAndNoReminders) {
  // The roster begins with a UTF-8 byte order mark, which must not become part of 张三, and its last
  // line has no newline but still counts.
  const Outcome r = run({"analyse", roster("\xEF\xBB\xBF张三\n李四")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(
      Json::parse(r.out),
      Json({{"entries", {entry("张三", 1), entry("李四", 2)}}, {"duplicates", nullptr}, {"homophones", nullptr}}));
  EXPECT_EQ(r.err, "");
}

TEST_F(NamesCli, MatchScoreModeStreamsUtterances) {
  const auto path = roster("张三\n李四\n刘洋\n王芳\n");
  // A name may wait for its score across lines. "张三" alone gives no record and "九十" completes it;
  // "张三九十李四" gives one record and leaves 李四 waiting for "八十五". After "张三嗯" a new name with a score
  // follows, and 张三 gets nothing.
  const Outcome r = run({"match", path, "--mode", "score"},
                        "张三\n九十\n张三九十李四\n八十五\n张三嗯\n李四八十\n牛洋九十五\n黄芳七十\n刘洋100\n"
                        "张三八十五点五\n李四85.5\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each input line is answered by one output line, even when it has no records, so the two can be
  // paired by position.
  const std::vector<std::string> want = {
      R"({"records":[]})",
      R"({"records":[{"name":"张三","score":90,"row":1,"label":"第 1 行"}]})",
      R"({"records":[{"name":"张三","score":90,"row":1,"label":"第 1 行"}]})",
      R"({"records":[{"name":"李四","score":85,"row":2,"label":"第 2 行"}]})",
      R"({"records":[]})",
      R"({"records":[{"name":"李四","score":80,"row":2,"label":"第 2 行"}]})",
      R"({"records":[{"name":"刘洋","score":95,"row":3,"label":"第 3 行"}]})",
      // 黄芳 is not taken for 王芳, only offered
      R"({"records":[{"name":"王芳","score":70,"row":0,"label":"","candidates":[{"name":"王芳","row":4,"label":"第 4 行"}],"nearest":true}]})",
      R"({"records":[{"name":"刘洋","score":100,"row":3,"label":"第 3 行"}]})",
      R"({"records":[{"name":"张三","score":85.5,"row":1,"label":"第 1 行"}]})",
      R"({"records":[{"name":"李四","score":85.5,"row":2,"label":"第 2 行"}]})",
  };
  EXPECT_EQ(lines(r.out), want);
}

// A line longer than any utterance is refused where it starts, whatever
// follows; the lines before it are answered.
TEST_F(NamesCli, MatchRefusesALineLongerThanAnyUtterance) {
  const auto path = roster("张三\n");
  // Exactly the limit of 2002 bytes, not counting the newline, so this line is still accepted and
  // answered.
  const std::string longest(2002, 'a');
  const Outcome fits = run({"match", path, "--mode", "score"}, "张三九十\n" + longest + "\n");
  EXPECT_EQ(fits.exitCode, 0) << fits.err;
  EXPECT_EQ(lines(fits.out).size(), 2u);
  const Outcome endless =
      run({"match", path, "--mode", "score"}, "张三九十\n" + std::string(8 << 20, 'a') + "\n张三八十\n");
  EXPECT_EQ(endless.exitCode, 2);
  EXPECT_EQ(lines(endless.out),
            std::vector<std::string>{R"({"records":[{"name":"张三","score":90,"row":1,"label":"第 1 行"}]})"});
  EXPECT_EQ(endless.err, "标准输入第 2 行超过 2002 字节，不是一句识别文本\n");
}

TEST_F(NamesCli, AnalyseNamesTheRowsOfCellsTooLongForAName) {
  // One character over the limit of 20. The row is skipped with a notice and a zero exit status,
  // since the rest of the roster can still be used.
  const auto path = roster("张三\n" + std::string(21, 'x') + "\n李四\n");
  const Outcome r = run({"analyse", path});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "第 2 行的内容超过 20 个字，不是姓名，已跳过\n");
}

TEST_F(NamesCli, MatchSymbolModeKeepsAdjacentNamesAndOffersRows) {
  const auto path = roster("张三\n李四\n李明\n黎明\n");
  const Outcome r = run({"match", path, "--mode", "symbol"}, "张三李四\n黎明\n好的\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Symbol mode wants no number, so the score is 0. Row 0 means that no row has been chosen: 李明
  // and 黎明 sound alike, so even an exact 黎明 is offered with both rows.
  const std::vector<std::string> want = {
      R"({"records":[{"name":"张三","score":0,"row":1,"label":"第 1 行"},{"name":"李四","score":0,"row":2,"label":"第 2 行"}]})",
      R"({"records":[{"name":"黎明","score":0,"row":0,"label":"","candidates":[{"name":"李明","row":3,"label":"第 3 行"},{"name":"黎明","row":4,"label":"第 4 行"}]}]})",
      R"({"records":[]})",
  };
  EXPECT_EQ(lines(r.out), want);
  // In score mode two adjacent names stay two: 张三 has no score, 李四 has 80.
  const Outcome score = run({"match", path, "--mode", "score"}, "张三李四八十\n");
  EXPECT_EQ(lines(score.out),
            std::vector<std::string>{R"({"records":[{"name":"李四","score":80,"row":2,"label":"第 2 行"}]})"});
}

TEST_F(NamesCli, MatchShowsANearTieAsAChoice) {
  // 李民 is in neither row. It comes out as 李敏, but 李明 is close enough that the row stays 0 and both
  // are offered.
  const auto path = roster("李明\n李敏\n");
  const Outcome r = run({"match", path, "--mode", "score"}, "李民八十\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(
      lines(r.out),
      std::vector<std::string>{
          R"({"records":[{"name":"李敏","score":80,"row":0,"label":"","candidates":[{"name":"李明","row":1,"label":"第 1 行"},{"name":"李敏","row":2,"label":"第 2 行"}]}]})"});
}

// Ordinary teacher speech: each line's record as the program would act on
// it, with the full mark 100 unless said otherwise.
TEST_F(NamesCli, MatchWritesTheValueSaidOrNothing) {
  const auto path = roster("赵丽\n王芳\n刘洋\n杨勇\n张伟\n黄磊\n周杰\n吴敏\n李娜\n江瑞伟\n");
  // The score is passed as Json to keep its number type: 90 is printed as 90 and 95.5 as 95.5,
  // while a double parameter would turn the first into 90.0.
  const auto record = [](std::string name, int row, const Json& score) {
    return Json{{"name", name}, {"score", score}, {"row", row}, {"label", "第 " + std::to_string(row) + " 行"}};
  };
  const auto above = [&](std::string name, int row, const Json& score) {
    Json r = record(std::move(name), row, score);
    // These keys must be added after the others, because the test compares the printed text and
    // the order counts.
    r["is_valid"] = false;
    r["reject_reason"] = "above_full_mark";
    return r;
  };
  struct Case {
    std::string said;
    std::vector<Json> records;
    std::vector<std::string> options = {};
  };
  const Case cases[] = {
      {"赵丽九十五分半", {record("赵丽", 1, 95.5)}},
      {"王芳两百", {above("王芳", 2, 200)}},
      {"王芳两百", {record("王芳", 2, 200)}, {"--full-mark", "200"}},
      {"赵丽一百二", {above("赵丽", 1, 120)}},
      {"赵丽一百二", {record("赵丽", 1, 120)}, {"--full-mark", "150"}},
      {"刘洋一千", {}},
      {"杨勇一万", {}},
      {"赵丽一千零五", {}},
      {"张伟九十五万", {}},
      {"黄磊负十", {}},
      {"王芳九十是", {record("王芳", 2, 90)}},
      {"王芳九十十", {}},
      {"杨勇零分", {record("杨勇", 4, 0)}},
      {"黄磊零", {record("黄磊", 6, 0)}},
      {"周杰0分", {record("周杰", 7, 0)}},
      {"吴敏两分", {record("吴敏", 8, 2)}},
      {"李娜九十五吧", {record("李娜", 9, 95)}},
      {"李娜满分",
       {[&] {
         // The word for full marks takes its value from --full-mark, so it is 120 here, and the
         // word itself is kept in the record.
         Json r = record("李娜", 9, 120);
         r["word"] = "满分";
         return r;
       }()},
       {"--full-mark", "120"}},
      {"周杰缺考", {[&] {
         // An absence is recorded as 0; the extra word is what sets it apart from a score of zero.
         Json r = record("周杰", 7, 0);
         r["word"] = "缺考";
         return r;
       }()}},
      {"缺考", {}},
      {"江伟九十五",
       {Json{{"name", "张伟"},
             {"score", 95},
             {"row", 0},
             {"label", ""},
             {"candidates", Json::array({entry("张伟", 5), entry("江瑞伟", 10)})},
             {"nearest", true}}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"match", path, "--mode", "score"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Each case runs in a new process, so a name left waiting by one line cannot affect the next
    // case.
    const Outcome r = run(args, c.said + "\n");
    ASSERT_EQ(r.exitCode, 0) << c.said << r.err;
    // An empty list of records must print as [], as it does for the sums that are no valid score,
    // such as 一千, and for 缺考 without a name.
    const Json want = {{"records", c.records}};
    EXPECT_EQ(lines(r.out), std::vector<std::string>{want.dump()}) << c.said;
  }
}

TEST_F(NamesCli, FiveHundredNamesAreAllowed) {
  std::string names;
  // The blank line after each name makes 1000 lines but 500 names: the limit counts names, and
  // repeats count each time.
  for (int i = 0; i < 500; ++i) names += "张三\n\n";
  const Outcome r = run({"analyse", roster(names)});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(NamesCli, ErrorsAreReportedWithExitStatusTwo) {
  std::string tooMany;
  for (int i = 0; i < 501; ++i) tooMany += "李四\n";
  const std::string good = roster("张三\n");
  // The byte FF cannot occur in UTF-8. It stands in the second line so that the row number in the
  // message is tested too.
  writeText(dir / "bad.txt", "张三\n李\xFF四\n");
  writeText(dir / "many.txt", tooMany);
  struct Case {
    std::vector<std::string> args;
    std::string input, message;
  };
  // Several cases sit just outside a limit: 501 names, a start row of 0, and full marks of 0 and
  // 1000 around the allowed range. /dev/zero would never end if it were read, so it has to be
  // refused by its file type.
  const Case cases[] = {
      {{"analyse", (dir / "missing.txt").string()}, "", "无法读取名单文件"},
      {{"analyse", "/dev/zero"}, "", "/dev/zero 不是普通文件，不读取"},
      {{"analyse", (dir / "bad.txt").string()}, "", "第 2 行不是有效的 UTF-8 文本"},
      {{"analyse", (dir / "many.txt").string()}, "", "名单有 501 个姓名，超出单次录入上限 500 个"},
      {{"match", good}, "", "match 需要 --mode score 或 --mode symbol"},
      {{"match", good, "--mode", "grade"}, "", "--mode 只能是 score 或 symbol"},
      {{"analyse", good, "--start-row", "0"}, "", "--start-row 需要一个不小于 1 的行号"},
      {{"analyse", good, "--start-row"}, "", "--start-row 缺少取值"},
      {{"check", good}, "", "未知的命令 check"},
      {{"match", good, "--mode", "score", "--full-mark", "0"}, "", "--full-mark 需要一个大于 0、不超过 999 的满分"},
      {{"match", good, "--mode", "score", "--full-mark", "1000"}, "", "--full-mark 需要一个大于 0、不超过 999 的满分"},
      {{"match", good, "--mode", "score", "--full-mark", "百"}, "", "--full-mark 需要一个大于 0、不超过 999 的满分"},
      {{}, "", "用法"},
      {{"match", good, "--mode", "score"}, "张三九十\n\xC3\n", "标准输入第 2 行不是有效的 UTF-8 文本"},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.args, c.input);
    EXPECT_EQ(r.exitCode, 2) << c.message;
    // The message only has to appear somewhere in the error output, which may hold more, such as
    // the text that follows "用法".
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
