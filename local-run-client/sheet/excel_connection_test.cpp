/*
 * Checks the attach, the visibility and lost-connection tests and the variant helpers against
 * in-memory workbooks, so no spreadsheet program has to run. A MemoryWorkbook is given its state,
 * a MemoryAutomation offers it under a program name, and the functions under test read it through
 * the same dispatch interface as a real application. Tests with many inputs loop over a table and
 * put the case name in a trace. Counts of live objects show that references taken on the way are
 * released again.
 */
#include "sheet/excel_connection.h"

#include <gtest/gtest.h>

#include "platform/automation/memory.h"
#include "sheet/excel_cells.h"

namespace quorvel {
namespace {

using namespace automation;

TEST(AttachToRunningInstance, TakesTheFirstProgramWithAWindowAndAWorkbook) {
  enum class Second { none, visible, hidden };  // a second Excel, found only through its workbook
  struct Case {
    std::string name;
    bool excelRuns;
    bool excelVisible;
    bool excelHasBook;
    std::optional<Error> excelAttachError;
    bool wpsRuns;
    Second second;
    std::string wantError;     // empty: attached
    std::string wantAttached;  // the workbook of the program attached
  };
  // A hidden Excel that has a workbook is rejected twice, once as the program and once through
  // that workbook, so the message lists two entries. Without a workbook there is one entry, equal
  // to the first program's name plus the closed-window reason, and the background-process text is
  // used instead. An attach error ends the search at once, even with WPS open.
  const Case cases[] = {
      {"excel visible", true, true, true, std::nullopt, true, Second::visible, "", "excel"},
      {"excel window closed, wps open", true, false, true, std::nullopt, true, Second::none, "", "wps"},
      {"excel without a workbook, wps open", true, true, false, std::nullopt, true, Second::none, "", "wps"},
      {"only excel, its window closed", true, false, true, std::nullopt, false, Second::none,
       "检测到 Excel（窗口已关闭）、工作簿「excel」（窗口已关闭），但没有可以录入的表格窗口，请先打开表格", ""},
      {"a hidden excel registered first, the visible one behind it", true, false, false, std::nullopt, false,
       Second::visible, "", "second"},
      {"an excel without a workbook registered first", true, true, false, std::nullopt, false, Second::visible, "",
       "second"},
      {"every instance hidden", true, false, false, std::nullopt, false, Second::hidden,
       "检测到 Excel（窗口已关闭）、工作簿「成绩.xlsx」（窗口已关闭），但没有可以录入的表格窗口，请先打开表格", ""},
      {"a hidden excel without a workbook", true, false, false, std::nullopt, false, Second::none,
       "检测到 Excel 后台进程，但窗口已关闭，请先打开表格", ""},
      {"excel unreachable, wps open", true, true, true, Error("接口不支持", -2147467262), true, Second::none,
       "Excel QueryInterface 失败: 接口不支持", ""},
      {"only wps", false, true, true, std::nullopt, true, Second::none, "", "wps"},
      {"neither", false, true, true, std::nullopt, false, Second::none, "未找到正在运行的 Excel 或 WPS 实例", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto excel = MemoryWorkbook::create();
    auto wps = MemoryWorkbook::create();
    auto second = MemoryWorkbook::create();
    excel->setName("excel");
    wps->setName("wps");
    second->setName("成绩.xlsx");
    excel->setRunning(c.excelRuns);
    excel->setVisible(c.excelVisible);
    if (!c.excelHasBook) excel->close();
    wps->setRunning(c.wpsRuns);
    second->setRunning(c.second != Second::none);
    second->setVisible(c.second == Second::visible);
    // Two entries share the name Excel, yet the text for no running instance is expected to list
    // Excel and WPS once each.
    MemoryAutomation automation({{"Excel", excel, c.excelAttachError},
                                 {"WPS", wps, std::nullopt},
                                 {"Excel", second, std::nullopt, /*registered=*/false}});

    Result<DispatchPtr> app = AttachToRunningInstance(automation);
    if (c.wantError.empty()) {
      ASSERT_TRUE(app.has_value()) << app.error().message();
      // The workbook's name tells which of the three instances was attached.
      EXPECT_EQ(activeTarget(app->get()).value().workbook, c.wantAttached == "second" ? "成绩.xlsx" : c.wantAttached);
    } else {
      ASSERT_FALSE(app.has_value());
      EXPECT_EQ(app.error().message(), c.wantError);
    }
    // Overwriting the result with an error drops the application it held; otherwise that reference
    // would still be counted below. A sum of zero then also proves that the rejected applications
    // and workbooks were let go.
    app = fail("released");
    EXPECT_EQ(excel->liveObjects() + wps->liveObjects() + second->liveObjects(), 0);
  }
}

// The wrapped error must keep the original as its cause, because isCOMDisconnected looks for codes
// along that chain.
TEST(AttachToRunningInstance, KeepsTheReachErrorAsCauseAndNamesTheOnlyProgram) {
  auto office = MemoryWorkbook::create();
  MemoryAutomation unreachable({{"LibreOffice", office, Error("连接被拒绝", kRpcDisconnected)}});
  Result<DispatchPtr> app = AttachToRunningInstance(unreachable);
  ASSERT_FALSE(app.has_value());
  ASSERT_NE(app.error().cause(), nullptr);
  EXPECT_EQ(app.error().cause()->code(), kRpcDisconnected);

  // A program that is not running is no error: the search passes over it and ends in the not-found
  // text, which has no separator when there is one program.
  office->setRunning(false);
  MemoryAutomation none({{"LibreOffice", office, std::nullopt}});
  EXPECT_EQ(AttachToRunningInstance(none).error().message(), "未找到正在运行的 LibreOffice 实例");
}

// Only a variant that really holds a bool can say hidden. The integer 0 and the text "false" are
// not bools, so both count as visible, as does a failed read.
TEST(IsAppVisible, OnlyAReadFalseMeansHidden) {
  struct Case {
    std::string name;
    std::optional<Variant> visible;  // none: the read fails
    bool want;
  };
  std::vector<Case> cases;
  cases.push_back({"true", Variant{true}, true});
  cases.push_back({"false", Variant{false}, false});
  cases.push_back({"read fails", std::nullopt, true});
  cases.push_back({"not a truth value", Variant{std::int64_t{0}}, true});
  cases.push_back({"text", Variant{std::string("false")}, true});
  // Not const, because the variant is moved out of the case into the workbook.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto wb = MemoryWorkbook::create();
    if (c.visible) {
      wb->setVisible(std::move(*c.visible));
    } else {
      wb->failGet("Visible", Error("调用失败"));
    }
    DispatchPtr app = wb->attach();
    EXPECT_EQ(isAppVisible(*app), c.want);
  }
}

// The cases with a code use the text "x", so only the code can make them match. The text cases
// vary the letter case because the message is lowered before the search: 0X80010108 becomes
// 0x80010108, which is one of the signs.
TEST(IsCOMDisconnected, RecognisesCodesAnywhereInTheChainAndTheKnownTexts) {
  struct Case {
    std::string name;
    std::optional<Error> err;
    bool want;
  };
  const Case cases[] = {
      {"no error", std::nullopt, false},
      {"rpc code", Error("x", kRpcDisconnected), true},
      {"object code", Error("x", kObjectNotConnected), true},
      {"program ended", Error("x", kRpcServerUnavailable), true},
      {"program died in the call", Error("x", kRpcServerDied), true},
      {"program died, call not run", Error("x", kRpcServerDiedDne), true},
      {"wrapped code", Error::wrap(Error::wrap(Error("x", kRpcDisconnected), "a"), "设置 B2 失败"), true},
      {"other code", Error("x", static_cast<std::int32_t>(0x80020009u)), false},
      {"chinese text", Error("设置 B2 失败: 对象没有连接到服务器。"), true},
      {"english text", Error("The object invoked has Disconnected From Its Clients."), true},
      {"name mixed case", Error("failed: Rpc_E_Disconnected"), true},
      {"hresult upper case", Error("HRESULT 0X80010108"), true},
      {"other hresult", Error("code 0x800401FD"), true},
      {"plain failure", Error("获取 Range(A5) 失败: 参数错误"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isCOMDisconnected(c.err ? &*c.err : nullptr), c.want);
  }
}

// The count follows ownership: 2 for the application and the sheet, still 2 after the sheet moves
// out of its variant, and 1 once the taken pointer is released.
TEST(TakeDispatch, TakesTheObjectOutAndClearsEverythingElse) {
  auto wb = MemoryWorkbook::create();
  DispatchPtr app = wb->attach();
  Result<Variant> sheet = app->get("ActiveSheet", {});
  ASSERT_TRUE(sheet.has_value());
  EXPECT_EQ(wb->liveObjects(), 2);

  DispatchPtr taken = takeDispatch(&*sheet);
  ASSERT_NE(taken, nullptr);
  EXPECT_TRUE(std::holds_alternative<Empty>(*sheet));
  safeClear(&*sheet);
  EXPECT_EQ(wb->liveObjects(), 2);  // clearing the emptied variant released nothing
  safeRelease(taken);
  EXPECT_EQ(taken, nullptr);
  EXPECT_EQ(wb->liveObjects(), 1);

  // A variant without an object gives null but is emptied all the same, so its old value cannot be
  // read after the call.
  Variant number = 95.0;
  EXPECT_EQ(takeDispatch(&number), nullptr);
  EXPECT_TRUE(std::holds_alternative<Empty>(number));
  EXPECT_EQ(takeDispatch(nullptr), nullptr);

  // Here the variant still owns the object, unlike the emptied one above, so clearing it brings
  // the count from 2 back to 1.
  Result<Variant> again = app->get("Worksheets", {});
  EXPECT_EQ(wb->liveObjects(), 2);
  safeClear(&*again);  // a cleared variant releases the object it held
  EXPECT_EQ(wb->liveObjects(), 1);
}

}  // namespace
}  // namespace quorvel
