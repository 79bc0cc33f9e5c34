#include "core/run_columns.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(RunColumnsTest, TypedColumnsBecomeCapitalLettersOrAreRefusedNamingTheField) {
  struct Case {
    ModeConfig typed;
    bool symbolMode;
    std::string expected;  // "A1B" (name column, start row, target column) or the message
  };
  const Case cases[] = {
      {{"A", 1, "B", ""}, false, "A1B"},
      {{" b ", 2, "c\u3000", ""}, false, "B2C"},
      {{"\uFF41", 2, "\uFF22", ""}, false, "A2B"},  // full-width letters of a Chinese input method
      {{"xfd", 1, "aa", ""}, false, "XFD1AA"},
      {{"A", kLastSheetRow, "B", ""}, false, fmt::format("A{}B", kLastSheetRow)},
      {{"", 1, "B", ""}, false, "姓名列未填写，请填列字母，例如 A"},
      {{"A", 1, " \t", ""}, true, "符号列未填写，请填列字母，例如 B"},
      {{"A", 1, "成绩", ""}, false, "成绩列只能是列字母，例如 B（现在是「成绩」）"},
      {{"A", 1, " B 2 ", ""}, false, "成绩列只能是列字母，例如 B（现在是「B 2」）"},
      {{"A1", 1, "B", ""}, false, "姓名列只能是列字母，例如 A（现在是「A1」）"},
      {{"A", 1, "ABCD", ""}, false, "成绩列只能是列字母，例如 B（现在是「ABCD」）"},
      {{"A", 1, "xfe", ""}, false, "成绩列 XFE 超出表格的最后一列 XFD"},
      {{"A", 0, "B", ""}, false, "姓名开始行至少是 1（现在是 0）"},
      {{"A", -3, "B", ""}, false, "姓名开始行至少是 1（现在是 -3）"},
      {{"A", kLastSheetRow + 1, "B", ""}, false, "姓名开始行超出表格的最后一行 1048576"},
      {{"b", 1, " B", ""}, false, "成绩列不能和姓名列相同（都是 B）"},
      {{"a", 1, "\uFF21", ""}, true, "符号列不能和姓名列相同（都是 A）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.NameCol + "|" + std::to_string(c.typed.StartRow) + "|" + c.typed.TargetCol);
    const Result<ModeConfig> checked = checkedRunColumns(c.typed, c.symbolMode);
    const std::string got = checked ? fmt::format("{}{}{}", checked->NameCol, checked->StartRow, checked->TargetCol)
                                    : checked.error().message();
    EXPECT_EQ(got, c.expected);
  }
}

TEST(RunColumnsTest, TheSymbolIsKeptAsTyped) {
  const Result<ModeConfig> checked = checkedRunColumns(ModeConfig{"a", 2, "c", " ✔️ "}, true);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->Symbol, " ✔️ ");
}

// The page sends the settings as the teacher is typing them; the answer names
// each field's problem, and only a record without problems comes back, with
// the active mode's columns as the run will use them.
TEST(RunColumnsTest, SettingsAsTypedAreAnsweredFieldByField) {
  struct Case {
    std::string mode;      // the active mode's member as the page sends it
    std::string expected;  // the answer's problems, or the checked mode
  };
  const Case cases[] = {
      {R"({"nameCol":" a","startRow":2,"targetCol":"ｂ"})", R"({"nameCol":"A","startRow":2,"targetCol":"B"})"},
      {R"({"nameCol":"","startRow":null,"targetCol":"成绩"})",
       R"({"nameCol":"姓名列未填写，请填列字母，例如 A","startRow":"姓名开始行未填写","targetCol":"成绩列只能是列字母，例如 B（现在是「成绩」）"})"},
      {R"({"nameCol":"A","startRow":2.5,"targetCol":"a"})",
       R"({"startRow":"姓名开始行要填整数","targetCol":"成绩列不能和姓名列相同（都是 A）"})"},
      {R"({"nameCol":"A","startRow":0,"targetCol":"XFE"})",
       R"({"startRow":"姓名开始行至少是 1（现在是 0）","targetCol":"成绩列 XFE 超出表格的最后一列 XFD"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    json::Value typed = toJson(defaultAppConfig());
    typed["scoreMode"] = json::parse(c.mode).value();
    const Result<json::Value> answer = checkSettings(typed);
    ASSERT_TRUE(answer);
    const json::Value& problems = (*answer)["problems"];
    if (problems.empty()) {
      json::Value mode = (*answer)["settings"]["scoreMode"];
      mode.erase("symbol");
      EXPECT_EQ(json::dump(mode), c.expected);
    } else {
      EXPECT_EQ(json::dump(problems), c.expected);
      EXPECT_FALSE(answer->contains("settings"));
    }
  }
  // In symbol mode the symbol mode's fields are checked, and named so.
  json::Value symbol = toJson(defaultAppConfig());
  symbol["inputMode"] = "symbol";
  symbol["symbolMode"]["targetCol"] = "1";
  EXPECT_EQ(json::dump((*checkSettings(symbol))["problems"]),
            R"({"targetCol":"符号列只能是列字母，例如 B（现在是「1」）"})");
  EXPECT_FALSE(checkSettings(json::Value::array()));

  // The full mark, in either mode.
  for (const auto& [typed, problem] :
       std::vector<std::pair<json::Value, std::string>>{{nullptr, "满分未填写"},
                                                        {99.5, "满分要填 1 到 999 的整数"},
                                                        {0, "满分要填 1 到 999 的整数"},
                                                        {1000, "满分要填 1 到 999 的整数"},
                                                        {150, ""}}) {
    SCOPED_TRACE(json::dump(typed));
    symbol["fullMark"] = typed;
    symbol["symbolMode"]["targetCol"] = "C";
    const json::Value answer = *checkSettings(symbol);
    EXPECT_EQ(answer["problems"].value("fullMark", ""), problem);
    if (problem.empty()) {
      EXPECT_EQ(answer["settings"]["fullMark"], 150);
    }
  }
}

}  // namespace
}  // namespace quorvel
