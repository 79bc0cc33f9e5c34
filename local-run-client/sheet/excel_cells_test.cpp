/*
 * Tests the cell operations against MemoryWorkbook, an in-memory workbook reached through the same
 * Dispatch interface. The tests fill cells with set, move the used range with setUsedRange, and
 * make chosen properties fail or come back without an object through failGet, failPut and
 * emptyGet. They then compare results and exact error messages, and count the live objects to show
 * that each operation gave back what it obtained.
 */
#include "sheet/excel_cells.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/automation/memory.h"
#include "sheet/excel_connection.h"
#include "support/excel_print.h"

namespace quorvel {
namespace {

using namespace automation;

// Pins the text made of each kind of value, above all the points where numbers change between
// plain and exponent notation.
TEST(CellText, FollowsTheRosterRules) {
  struct Case {
    std::string name;
    // A function rather than a stored value, so each variant, including the one holding an object,
    // is made only for its own check.
    std::function<Variant()> value;
    std::optional<std::string> want;
  };
  // The number cases sit on both sides of the limits: 0.0001 has exponent -4 and stays plain while
  // 1e-05 does not; 123456.5 has exponent 5 and stays plain while 1e6 does not.
  const Case cases[] = {
      {"whole", [] { return Variant{95.0}; }, "95"},
      {"half", [] { return Variant{95.5}; }, "95.5"},
      {"small plain", [] { return Variant{0.0001}; }, "0.0001"},
      {"small exponent", [] { return Variant{1e-05}; }, "1e-05"},
      {"largest plain", [] { return Variant{123456.5}; }, "123456.5"},
      {"million", [] { return Variant{1e6}; }, "1e+06"},
      {"two million", [] { return Variant{2e6}; }, "2e+06"},
      {"twelve and a half million", [] { return Variant{1.25e7}; }, "1.25e+07"},
      {"twenty-five million", [] { return Variant{2.5e7}; }, "2.5e+07"},
      {"shortest round trip", [] { return Variant{0.1 + 0.2}; }, "0.30000000000000004"},
      {"negative", [] { return Variant{-3.0}; }, "-3"},
      {"integer", [] { return Variant{std::int64_t{42}}; }, "42"},
      {"true", [] { return Variant{true}; }, "true"},
      {"false", [] { return Variant{false}; }, "false"},
      {"text", [] { return Variant{std::string(" 张三 ")}; }, " 张三 "},
      {"empty", [] { return Variant{Empty{}}; }, std::nullopt},
      {"null", [] { return Variant{Null{}}; }, std::nullopt},
      {"error value", [] { return Variant{ErrorValue{2042}}; }, std::nullopt},
      {"currency", [] { return Variant{Currency{950000}}; }, std::nullopt},
      {"decimal",
       [] {
         return Variant{Decimal{1, false, 0, 955}};
       },
       std::nullopt},
      {"object", [] { return Variant{MemoryWorkbook::create()->attach()}; }, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cellText(c.value()), c.want) << c.name;
}

// Gives each test a workbook with two sheets and an attached application object, and checks for
// leaked objects at the end.
class CellsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The application object is itself counted, so it has to be dropped before the count can be
    // expected to reach 0.
    app.reset();
    EXPECT_EQ(wb->liveObjects(), 0) << "an object was not released";
  }

  // Every operation releases what it obtained; only the application stays.
  void expectOnlyAppAlive() { EXPECT_EQ(wb->liveObjects(), 1); }

  // Must stay declared before `app`, whose initialiser uses it. The first sheet named is the
  // active one, which the tests rely on when they pass an empty sheet name.
  std::shared_ptr<MemoryWorkbook> wb = MemoryWorkbook::create({"一班", "二班"});
  DispatchPtr app = wb->attach();
};

TEST_F(CellsTest, ReadsFromTheStartRowToTheEndOfTheUsedRange) {
  for (int row = 2; row <= 10; ++row) wb->set("", "A" + std::to_string(row), std::string("生") + std::to_string(row));
  // Lies just past the used range set below, so it would show up in the results if reading went
  // one row too far.
  wb->set("", "A11", std::string("界外"));
  wb->setUsedRange("", 3, 8);  // rows 3-10; the used range's first row is not where reading starts

  struct Case {
    int startRow;
    int wantFirst, wantLast;
  };
  // Starts of 0 and -3 are raised to 1, and row 1 is empty, so the first cell found is still row
  // 2. For start 11 the pair 0, -1 makes the loop below build an empty list.
  for (const Case& c : {Case{2, 2, 10}, Case{0, 2, 10}, Case{-3, 2, 10}, Case{9, 9, 10}, Case{11, 0, -1}}) {
    SCOPED_TRACE(c.startRow);
    Result<std::vector<ExcelCell>> cells = GetColumnValues(app.get(), {}, "A", c.startRow);
    ASSERT_TRUE(cells.has_value()) << cells.error().message();
    std::vector<ExcelCell> want;
    for (int row = c.wantFirst; row <= c.wantLast; ++row) want.push_back({row, "生" + std::to_string(row)});
    EXPECT_EQ(*cells, want);
    expectOnlyAppAlive();
  }
}

// A row count of 0 gives the bounds (0, 0), so nothing is read even though A1 holds text.
TEST_F(CellsTest, AnEmptyUsedRangeGivesNoCells) {
  wb->set("", "A1", std::string("张三"));
  wb->setUsedRange("", 1, 0);
  Result<std::vector<ExcelCell>> cells = GetColumnValues(app.get(), {}, "A", 1);
  ASSERT_TRUE(cells.has_value());
  EXPECT_TRUE(cells->empty());
}

TEST_F(CellsTest, KeepsTextAndNumbersAndSkipsCellsWithoutAValue) {
  wb->set("", "B1", std::string("姓名"));
  wb->set("", "B2", std::string(" 张三\u3000"));
  wb->set("", "B3", Empty{});
  wb->set("", "B4", std::string(" \u3000\t"));
  wb->set("", "B5", 95.0);
  wb->set("", "B6", ErrorValue{2042});
  wb->set("", "B7", Currency{10000});
  wb->set("", "B8", 2e6);
  wb->set("", "B9", true);
  wb->set("", "B10", Null{});
  wb->set("", "B11", std::string("李四"));
  Result<std::vector<ExcelCell>> cells = GetColumnValues(app.get(), {}, "B", 2);
  ASSERT_TRUE(cells.has_value());
  // Row 1 lies before the start; rows 3, 4, 6, 7 and 10 are empty, blank or without text. The
  // cells that remain keep their own sheet rows, so the skipped ones do not shift them.
  const std::vector<ExcelCell> want = {{2, "张三"}, {5, "95"}, {8, "2e+06"}, {9, "true"}, {11, "李四"}};
  EXPECT_EQ(*cells, want);
}

TEST_F(CellsTest, ACellThatCannotBeReadFailsTheWholeRosterRead) {
  for (int row = 1; row <= 6; ++row) wb->set("", "A" + std::to_string(row), std::string("生") + std::to_string(row));
  // Only A3 fails. The two rows already read must not come back as a partial list.
  wb->failGet("Range", Error("参数错误"), "A3");
  EXPECT_EQ(GetColumnValues(app.get(), {}, "A", 1).error().message(), "获取 Range(A3) 失败: 参数错误");
  expectOnlyAppAlive();

  // A new workbook is needed for the second half: the failure set on A3 would otherwise stop the
  // read before it reached A5.
  wb = MemoryWorkbook::create();
  app = wb->attach();
  for (int row = 1; row <= 6; ++row) wb->set("", "A" + std::to_string(row), std::string("生") + std::to_string(row));
  wb->failGet("Value2", Error("调用被拒绝", kRpcCallRejected), "A5");
  const Error rejected = GetColumnValues(app.get(), {}, "A", 1).error();
  EXPECT_EQ(rejected.message(), "读取 A5 失败: 调用被拒绝");
  // The rejection code sits on the cause beneath the "读取 A5 失败" message and must still be found
  // there.
  EXPECT_TRUE(isBusy(rejected));
  expectOnlyAppAlive();
}

TEST_F(CellsTest, ReadsAndWritesTheNamedSheetOrTheActiveOne) {
  wb->set("一班", "A2", std::string("张三"));
  wb->set("二班", "A2", std::string("李四"));
  // The last name is an ideographic space, which has to count as blank just like the ASCII ones.
  for (const std::string blank : {"", "  ", "\u3000"}) {
    EXPECT_EQ(GetColumnValues(app.get(), {"", blank}, "A", 1).value(), (std::vector<ExcelCell>{{2, "张三"}})) << blank;
  }
  EXPECT_EQ(GetColumnValues(app.get(), {"", "二班"}, "A", 1).value(), (std::vector<ExcelCell>{{2, "李四"}}));

  ASSERT_TRUE(SetCellValue(app.get(), {"", "二班"}, "B2", "95").has_value());
  ASSERT_TRUE(SetCellValue(app.get(), {}, "B2", "✔️").has_value());
  // The digits were passed as text but must be stored as a number, while the mark below stays
  // text.
  EXPECT_EQ(wb->value("二班", "B2"), Variant{95.0});
  EXPECT_EQ(wb->value("一班", "B2"), Variant{std::string("✔️")});
  expectOnlyAppAlive();
}

// Breaks one step of a read or a write at a time and checks the message of that step. A case with
// `write` set goes through SetCellValue, the others through GetColumnValues.
TEST_F(CellsTest, FailuresCarryTheirMessageAndKeepTheCause) {
  const Error boom("调用失败", kRpcDisconnected);
  struct Case {
    std::string name;
    std::function<void(MemoryWorkbook&)> inject;
    std::string sheet;
    bool write;
    std::string want;
  };
  const Case cases[] = {
      {"active sheet", [&](MemoryWorkbook& w) { w.failGet("ActiveSheet", boom); }, " ", false,
       "获取 ActiveSheet 失败: 调用失败"},
      {"no active sheet", [](MemoryWorkbook& w) { w.emptyGet("ActiveSheet"); }, "", false, "ActiveSheet 为空"},
      {"worksheets", [&](MemoryWorkbook& w) { w.failGet("Worksheets", boom); }, "二班", false,
       "获取 Worksheets 失败: 调用失败"},
      {"no worksheets", [](MemoryWorkbook& w) { w.emptyGet("Worksheets"); }, "二班", false, "Worksheets 为空"},
      {"unknown sheet", [](MemoryWorkbook&) {}, "三班", false, "找不到工作表 三班: 下标越界。"},
      {"sheet without object", [](MemoryWorkbook& w) { w.emptyGet("Item"); }, "二班", false, "Item 为空"},
      {"used range", [&](MemoryWorkbook& w) { w.failGet("UsedRange", boom); }, "", false,
       "获取 UsedRange 失败: 调用失败"},
      {"no used range", [](MemoryWorkbook& w) { w.emptyGet("UsedRange"); }, "", false, "UsedRange 为空"},
      {"used range row", [&](MemoryWorkbook& w) { w.failGet("Row", boom); }, "", false,
       "获取 UsedRange.Row 失败: 调用失败"},
      {"used range rows", [&](MemoryWorkbook& w) { w.failGet("Rows", boom); }, "", false,
       "获取 UsedRange.Rows 失败: 调用失败"},
      {"no rows", [](MemoryWorkbook& w) { w.emptyGet("Rows"); }, "", false, "UsedRange.Rows 为空"},
      {"row count", [&](MemoryWorkbook& w) { w.failGet("Count", boom); }, "", false, "获取 Rows.Count 失败: 调用失败"},
      {"write range", [&](MemoryWorkbook& w) { w.failGet("Range", boom, "B3"); }, "", true,
       "获取 Range(B3) 失败: 调用失败"},
      {"write range without object", [](MemoryWorkbook& w) { w.emptyGet("Range"); }, "", true,
       "Range(B3) dispatch 为空"},
      {"write value", [&](MemoryWorkbook& w) { w.failPut("Value2", boom); }, "", true, "设置 B3 失败: 调用失败"},
      {"write to unknown sheet", [](MemoryWorkbook&) {}, "三班", true, "找不到工作表 三班: 下标越界。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh workbook for each case keeps one injected failure from reaching the next.
    auto w = MemoryWorkbook::create({"一班", "二班"});
    w->set("", "A1", std::string("张三"));
    c.inject(*w);
    DispatchPtr a = w->attach();
    const Error err = c.write ? SetCellValue(a.get(), {"", c.sheet}, "B3", "95").error()
                              : GetColumnValues(a.get(), {"", c.sheet}, "A", 1).error();
    EXPECT_EQ(err.message(), c.want);
    // Only cases that failed with `boom` are checked for its code; an empty object or an unknown
    // sheet fails for another reason.
    if (err.cause() != nullptr && err.cause()->message() == boom.message()) {
      EXPECT_TRUE(isCOMDisconnected(&err)) << "the cause's code must stay reachable";
    }
    // Just `a` may be left, so the failing paths are held to the same release rule as the
    // successful ones.
    EXPECT_EQ(w->liveObjects(), 1);
  }
}

// A null object is refused with a message of its own before any property is asked for.
TEST(CellOperations, RefuseMissingObjects) {
  EXPECT_EQ(GetColumnValues(nullptr, {}, "A", 1).error().message(), "app 为空");
  EXPECT_EQ(SetCellValue(nullptr, {}, "A1", "95").error().message(), "app 为空");
  EXPECT_EQ(getWorksheet(nullptr, {}).error().message(), "app 为空");
  EXPECT_EQ(getRange(nullptr, "A1").error().message(), "sheet 为空");
  EXPECT_EQ(getUsedRangeBounds(nullptr).error().message(), "sheet 为空");
}

TEST(UsedRangeBounds, FromFirstRowAndCount) {
  auto wb = MemoryWorkbook::create();
  DispatchPtr app = wb->attach();
  DispatchPtr sheet = getWorksheet(app.get(), {}).value();
  EXPECT_EQ(getUsedRangeBounds(sheet.get()).value(), (RowBounds{1, 1}));  // an empty sheet reports its first cell
  // Starts at row 3 with 8 rows, so the last row is 10.
  wb->setUsedRange("", 3, 8);
  EXPECT_EQ(getUsedRangeBounds(sheet.get()).value(), (RowBounds{3, 10}));
  wb->setUsedRange("", 3, 0);
  // With no rows, the first row of 3 is dropped too and both bounds are 0.
  EXPECT_EQ(getUsedRangeBounds(sheet.get()).value(), (RowBounds{0, 0}));
}

}  // namespace
}  // namespace quorvel
