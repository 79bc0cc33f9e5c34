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

}  // namespace
}  // namespace quorvel
