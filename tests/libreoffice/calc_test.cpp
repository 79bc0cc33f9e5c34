// The object model's operations and the worker against a real, headless
// LibreOffice Calc started by the test.

#include <gtest/gtest.h>

#include <memory>

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XNumberFormatTypes.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <com/sun/star/util/XProtectable.hpp>

#include "libreoffice/calc_instance.h"
#include "platform/automation/libreoffice_linux.h"
#include "platform/automation/libreoffice_uno.h"
#include "sheet/excel_cells.h"
#include "sheet/excel_connection.h"
#include "sheet/excel_worker.h"
#include "support/excel_print.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace automation;

// One folder, one profile and one running Calc for all tests of a suite.
struct Calc {
  Calc() {
    // The members are built before this body runs, so TMPDIR already names this folder. It has to
    // exist before start() launches Calc.
    std::filesystem::create_directories(root / "tmp");
    writeText(root / "class.fods", testing::classSheetXml());
    instance.start(root / "class.fods");
  }

  std::unique_ptr<Automation> automation() const {
    // The profile URL ties each Automation to this suite's own Calc, so a test cannot attach to
    // another LibreOffice on the same machine.
    return newLibreOfficeAutomation({.userInstallation = instance.profileUrl()});
  }

  ExcelWorkerOptions workerOptions() const {
    // The worker gets a factory, not a finished Automation. The lambda holds its own copy of the
    // URL, so the options do not point back into this object.
    return {
        .automation = [url = instance.profileUrl()] { return newLibreOfficeAutomation({.userInstallation = url}); }};
  }

  // The order of these members matters. Both tmp and instance are initialised from root, and
  // destruction runs backwards, so the instance goes first, then the variable, then the folder
  // they depend on.
  testing::TempDir root;
  // LibreOffice leaves temporary folders behind when killed: keep them in ours.
  testing::ScopedEnv tmp{"TMPDIR", (root / "tmp").string()};
  testing::CalcInstance instance{root.path()};

  static void writeText(const std::filesystem::path& p, std::string_view text) { testing::writeText(p, text); }
};

class CalcTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { calc = new Calc(); }
  static void TearDownTestSuite() {
    delete calc;
    calc = nullptr;
  }

  void SetUp() override {
    automation = calc->automation();
    Result<DispatchPtr> attached = AttachToRunningInstance(*automation);
    // A fatal failure here makes GoogleTest skip the test body, so the bodies can use app without
    // checking it again.
    ASSERT_TRUE(attached.has_value()) << attached.error().message();
    app = std::move(*attached);
  }

  void TearDown() override {
    // A test that does not call startWorker() leaves this null, and so does a worker that failed
    // to start.
    if (worker) Close(worker.get());
  }

  std::shared_ptr<ExcelWorker> startWorker() {
    Result<std::shared_ptr<ExcelWorker>> w = StartExcelWorker(calc->workerOptions());
    // This is EXPECT because the ASSERT macros return without a value, which a function with a
    // result cannot do. On failure the caller gets a null pointer.
    EXPECT_TRUE(w.has_value());
    worker = w.value_or(nullptr);
    return worker;
  }

  // Reads through the test's own attachment and not through the worker, so a check on what the
  // worker wrote does not rest on the worker. An empty sheet name stands for the active sheet.
  Variant cellValue(std::string_view sheet, std::string_view address) {
    DispatchPtr ws = getWorksheet(app.get(), {"", std::string(sheet)}).value();
    DispatchPtr range = getRange(ws.get(), address).value();
    return range->get("Value2", {}).value();
  }

  static inline Calc* calc = nullptr;
  std::unique_ptr<Automation> automation;
  DispatchPtr app;
  std::shared_ptr<ExcelWorker> worker;
};

namespace css = com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

// The open document as the teacher handles it, over the fixture's own connection.
class Teacher {
 public:
  explicit Teacher(const Calc& calc) : connection_(uno::connect(calc.instance.fixturePipe()).value()) {
    // Takes the document that is in front at this moment and holds on to it. Later calls act on
    // that document even when another one comes to the front. UNO_QUERY_THROW raises an exception
    // if the interface is not there, so no null reference is carried on.
    model_.set(connection_->desktop->getCurrentComponent(), UNO_QUERY_THROW);
  }

  void clickTab(std::string_view sheet) {
    // The active sheet belongs to the view, so it is set on the controller; the contents of the
    // document do not change.
    Reference<css::sheet::XSpreadsheetView>(model_->getCurrentController(), UNO_QUERY_THROW)
        ->setActiveSheet(tab(sheet));
  }
  Reference<css::table::XCell> cell(std::string_view sheet, int column, int row) {
    // Columns count from 0 but rows from 1, as in an address: cell("二班", 6, 2) is G2, which the
    // API knows as position (6, 1).
    return Reference<css::table::XCellRange>(tab(sheet), UNO_QUERY_THROW)->getCellByPosition(column, row - 1);
  }
  void type(std::string_view sheet, int column, int row, std::string_view text) {
    // setString stores the characters as text without interpreting them, so "=1+1" stays a text
    // here, while setFormula would make it a formula.
    Reference<css::text::XTextRange>(cell(sheet, column, row), UNO_QUERY_THROW)->setString(uno::ustr(text));
  }
  Reference<css::util::XProtectable> protection(std::string_view sheet) {
    return Reference<css::util::XProtectable>(tab(sheet), UNO_QUERY_THROW);
  }
  // Formats the cell as text ("@"), or back to the standard format.
  void formatAsText(std::string_view sheet, int column, int row, bool asText) {
    Reference<css::util::XNumberFormatTypes> types(
        Reference<css::util::XNumberFormatsSupplier>(model_, UNO_QUERY_THROW)->getNumberFormats(), UNO_QUERY_THROW);
    // A format key has meaning only within the document that issued it, so it is looked up in
    // model_ and not kept. The empty Locale asks for the default one.
    const sal_Int32 key = types->getStandardFormat(
        asText ? css::util::NumberFormat::TEXT : css::util::NumberFormat::NUMBER, css::lang::Locale());
    Reference<css::beans::XPropertySet>(cell(sheet, column, row), UNO_QUERY_THROW)
        ->setPropertyValue(uno::ustr("NumberFormat"), css::uno::Any(key));
  }
  // Opens another document, which comes to the front; the teacher then works in it.
  void open(const std::filesystem::path& file) {
    // "_blank" asks for a new window, so the first document stays open beside this one. Only
    // model_ moves on; the connection stays the same.
    model_.set(
        connection_->desktop->loadComponentFromURL(uno::ustr("file://" + file.string()), uno::ustr("_blank"), 0, {}),
        UNO_QUERY_THROW);
  }
  // With true, anyone who objects to the closing takes over the duty to close the document later.
  void closeDocument() { Reference<css::util::XCloseable>(model_, UNO_QUERY_THROW)->close(true); }
  // The teacher's document as it was when this began.
  void backTo(const Teacher& first) { model_ = first.model_; }

 private:
  Reference<css::sheet::XSpreadsheet> tab(std::string_view sheet) {
    Reference<css::sheet::XSpreadsheetDocument> doc(model_, UNO_QUERY_THROW);
    // getByName throws for an unknown sheet, so a misspelt name ends the test instead of acting on
    // some other sheet.
    return Reference<css::sheet::XSpreadsheet>(doc->getSheets()->getByName(uno::ustr(sheet)), UNO_QUERY_THROW);
  }

  // Declared before model_ so that it is destroyed after it: the remote reference is released
  // while the connection still stands.
  std::shared_ptr<uno::Connection> connection_;
  Reference<css::frame::XModel> model_;
};

TEST_F(CalcTest, ReadsTheNameColumnOfTheActiveSheet) {
  EXPECT_TRUE(isAppVisible(*app));
  DispatchPtr sheet = getWorksheet(app.get(), {}).value();
  // The bounds span the whole used range, so they include the header in row 1 and rows whose cell
  // in column A yields no name.
  EXPECT_EQ(getUsedRangeBounds(sheet.get()).value(), (RowBounds{1, 10}));

  Result<std::vector<ExcelCell>> cells = GetColumnValues(app.get(), {}, "A", 2);
  ASSERT_TRUE(cells.has_value()) << cells.error().message();
  // Rows 3, 4 and 8 drop out: an empty cell, one with spaces only, and a formula that ends in an
  // error. Numbers and truth values are kept as text, which is why row 6 reads "2e+06" and row 9
  // "true".
  const std::vector<ExcelCell> want = {{2, "张三"}, {5, "李四"}, {6, "2e+06"}, {7, "王五"}, {9, "true"}, {10, "赵六"}};
  EXPECT_EQ(*cells, want);

  EXPECT_EQ(cellValue("", "A3"), Variant{Empty{}});
  EXPECT_TRUE(std::holds_alternative<ErrorValue>(cellValue("", "A8")));
  EXPECT_EQ(cellValue("", "A9"), Variant{true});
}

TEST_F(CalcTest, ReadsASheetByName) {
  EXPECT_EQ(GetColumnValues(app.get(), {"", "二班"}, "A", 2).value(), (std::vector<ExcelCell>{{2, "孙七"}}));
  const Error missing = GetColumnValues(app.get(), {"", "三班"}, "A", 2).error();
  EXPECT_EQ(missing.message(), "找不到工作表 三班: 没有名为 三班 的工作表");
  // A sheet that is not there must not count as a lost connection, since Calc still answers.
  // Callers tell the two apart with these two predicates.
  EXPECT_FALSE(isCOMDisconnected(&missing));
  EXPECT_TRUE(isTargetGone(missing));
}

TEST_F(CalcTest, WritesAsIfTyped) {
  struct Case {
    std::string address, value;
    Variant want;
  };
  std::vector<Case> cases;
  // The value goes in as text and Calc's side decides the type: "95" becomes the number 95.0,
  // while the tick stays a string.
  cases.push_back({"B2", "95", Variant{95.0}});
  cases.push_back({"B5", "95.5", Variant{95.5}});
  cases.push_back({"B7", "✔️", Variant{std::string("✔️")}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(SetCellValue(app.get(), {"", "二班"}, c.address, c.value).has_value());
    EXPECT_EQ(cellValue("二班", c.address), c.want);
  }
  // Read back as a column, the number 95.0 is "95" again, without a decimal part, and the empty
  // rows between are left out.
  EXPECT_EQ(GetColumnValues(app.get(), {"", "二班"}, "B", 1).value(),
            (std::vector<ExcelCell>{{2, "95"}, {5, "95.5"}, {7, "✔️"}}));
  const Error bad = SetCellValue(app.get(), {}, "无效", "95").error();
  EXPECT_TRUE(bad.message().starts_with("获取 Range(无效) 失败: ")) << bad.message();
}

TEST_F(CalcTest, TheWorkerReadsAndWrites) {
  startWorker();
  const Status written = WriteCell(worker.get(), {}, "C2", "88");
  ASSERT_TRUE(written.has_value()) << written.error().message();
  // Reads from row 1 and expects a single cell, so no other test may write to column C of 一班.
  Result<std::vector<ExcelCell>> cells = ReadColumn(worker.get(), {}, "C", 1);
  ASSERT_TRUE(cells.has_value()) << cells.error().message();
  EXPECT_EQ(*cells, (std::vector<ExcelCell>{{2, "88"}}));
}

TEST_F(CalcTest, AHungCalcTimesCallersOutAndDoesNotHoldUpClose) {
  ExcelWorkerOptions options = calc->workerOptions();
  options.replyTimeout = std::chrono::milliseconds(300);
  options.closeTimeout = std::chrono::milliseconds(200);
  Result<std::shared_ptr<ExcelWorker>> hung = StartExcelWorker(options);
  ASSERT_TRUE(hung.has_value());
  // This write succeeds before the pause, which proves the connection is up. The timeout below
  // then comes from the hang and not from attaching.
  ASSERT_TRUE(WriteCell(hung->get(), {"", "二班"}, "D2", "1").has_value());

  calc->instance.pause();
  EXPECT_EQ(WriteCell(hung->get(), {"", "二班"}, "D2", "2").error().message(), "写入 Excel 超时（300ms）");
  ::testing::internal::CaptureStdout();
  // Close has to give up after its 200 ms while Calc is still stopped. The sign of that is a line
  // on standard output, hence the capture around it.
  Close(hung->get());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // Calc has to run again for the tests that follow. Whether the abandoned "2" still reaches D2
  // afterwards is left open, and no other test reads column D.
  calc->instance.resume();
  EXPECT_EQ(printed, "Excel worker 停止超时，跳过等待\n");
}

// The teacher clicks the other class's tab, and sorts the rows, during a run.
TEST_F(CalcTest, ARunsWritesGoToItsSheetWhateverTabIsActiveAndNeverIntoAnotherStudentsRow) {
  startWorker();
  Teacher teacher(*calc);
  // The empty target means the active sheet at this moment. The reply carries the resolved
  // workbook and sheet, and the later calls pass that target on, so the active tab no longer
  // matters to them.
  const Result<excelResp> roster = ReadColumnOf(worker.get(), {}, "A", 2);
  ASSERT_TRUE(roster) << roster.error().message();
  EXPECT_EQ(roster->target.sheet, "一班");
  EXPECT_FALSE(roster->target.workbook.empty());

  teacher.clickTab("二班");
  // The condition for a write to row 2: A2 must still hold 张三.
  const RowCheck zhang{"A2", "张三"};
  const Result<excelResp> written = ReplaceCell(worker.get(), roster->target, zhang, "E2", "70");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_FALSE(written->replaced.rowMoved);
  EXPECT_EQ(cellValue("一班", "E2"), Variant{70.0});
  EXPECT_EQ(cellValue("二班", "E2"), Variant{Empty{}});
  teacher.clickTab("一班");

  // The rows of 张三 and 王五 change places, as a sort by name puts them.
  teacher.type("一班", 0, 2, "王五");
  // Only the names change places; E2 keeps its 70, which now stands in the row of 王五.
  teacher.type("一班", 0, 7, "张三");
  // A moved row is not an error. The call succeeds, reports rowMoved and writes nothing, so 70 is
  // still there and not 80.
  const Result<excelResp> moved = ReplaceCell(worker.get(), roster->target, zhang, "E2", "80");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_TRUE(moved->replaced.rowMoved);
  EXPECT_EQ(cellValue("一班", "E2"), Variant{70.0}) << "王五's row keeps what it had";
  // The undo checks the name as well. E2 does hold the expected 70, but the row is now another
  // student's, so it is left alone.
  EXPECT_EQ(RestoreCell(worker.get(), roster->target, zhang, "E2", "70", "").value().restore, RestoreOutcome::rowMoved);
  // Column A yields rows 2, 5, 6 and 7 first, so index 3 is row 7.
  EXPECT_EQ(ReadColumn(worker.get(), roster->target, "A", 2).value()[3], (ExcelCell{7, "张三"}));
  // Other tests on this document expect 张三 in A2 and 王五 in A7.
  teacher.type("一班", 0, 2, "张三");
  teacher.type("一班", 0, 7, "王五");
}

TEST_F(CalcTest, AProtectedSheetIsReportedAtStartAndRefusesWritesAsExcelDoes) {
  startWorker();
  Teacher teacher(*calc);
  const SheetTarget erban{"", "二班"};
  EXPECT_FALSE(CheckSheet(worker.get(), erban, "F2").value().lockedByProtection);
  teacher.protection("二班")->protect(uno::ustr(""));
  EXPECT_TRUE(CheckSheet(worker.get(), erban, "F2").value().lockedByProtection);
  const Status refused = WriteCell(worker.get(), erban, "F2", "95");
  // The protection comes off before anything is asserted. A failed ASSERT returns at once and
  // would leave the shared sheet locked for later tests.
  teacher.protection("二班")->unprotect(uno::ustr(""));
  ASSERT_FALSE(refused);
  // The refusal may be wrapped in errors that add context, so the whole chain is searched for the
  // code.
  EXPECT_TRUE(refused.error().anyInChain([](const Error& e) { return e.code() == kExcelRefused; }));
  EXPECT_EQ(cellValue("二班", "F2"), Variant{Empty{}}) << "Calc's interface would have written through";
}

TEST_F(CalcTest, AnUndoPutsBackATextAsTextANumberAsNumberAFormulaAsFormula) {
  startWorker();
  Teacher teacher(*calc);
  teacher.type("二班", 6, 2, "=1+1");              // G2: a text that looks like a formula
  teacher.cell("二班", 6, 3)->setValue(85);        // G3: a number
  teacher.cell("二班", 6, 4)->setFormula("=1+1");  // G4: a formula
  const SheetTarget erban{"", "二班"};             // G5: empty
  for (int row = 2; row <= 5; ++row) {
    SCOPED_TRACE(row);
    const std::string address = fmt::format("G{}", row);
    const Result<excelResp> written = ReplaceCell(worker.get(), erban, {}, address, "70");
    ASSERT_TRUE(written) << written.error().message();
    // before.typed is the input that would recreate the old cell. It has to tell the text "=1+1"
    // in G2 from the formula "=1+1" in G4, although both show the same characters. The empty
    // RowCheck means there is no name to compare.
    ASSERT_EQ(RestoreCell(worker.get(), erban, {}, address, "70", written->replaced.before.typed).value().restore,
              RestoreOutcome::restored);
  }
  const Reference<css::table::XCell> text = teacher.cell("二班", 6, 2);
  EXPECT_EQ(text->getType(), css::table::CellContentType_TEXT);
  // Had the text come back as a formula, this string would be the result "2".
  EXPECT_EQ(uno::utf8(Reference<css::text::XTextRange>(text, UNO_QUERY_THROW)->getString()), "=1+1");
  EXPECT_EQ(teacher.cell("二班", 6, 3)->getType(), css::table::CellContentType_VALUE);
  EXPECT_EQ(teacher.cell("二班", 6, 3)->getValue(), 85);
  EXPECT_EQ(teacher.cell("二班", 6, 4)->getType(), css::table::CellContentType_FORMULA);
  EXPECT_EQ(uno::utf8(teacher.cell("二班", 6, 4)->getFormula()), "=1+1");
  // A cell holding an empty string would have the type TEXT, so this shows that G5 was really
  // cleared.
  EXPECT_EQ(teacher.cell("二班", 6, 5)->getType(), css::table::CellContentType_EMPTY);
}

TEST_F(CalcTest, AScoreGoesInAsANumberAlsoIntoACellFormattedAsText) {
  startWorker();
  Teacher teacher(*calc);
  teacher.formatAsText("二班", 7, 2, true);  // H2
  const SheetTarget erban{"", "二班"};
  EXPECT_TRUE(CheckSheet(worker.get(), erban, "H2").value().formattedAsText);
  // H3 lies in the same column but was not formatted, so the flag describes the single cell asked
  // about.
  EXPECT_FALSE(CheckSheet(worker.get(), erban, "H3").value().formattedAsText);
  ASSERT_TRUE(ReplaceCell(worker.get(), erban, {}, "H2", "95.5"));
  const Reference<css::table::XCell> written = teacher.cell("二班", 7, 2);
  // The format goes back before the checks, so a failure leaves no text column behind. `written`
  // refers to the live cell, so its type and value are read after this change.
  teacher.formatAsText("二班", 7, 2, false);
  EXPECT_EQ(written->getType(), css::table::CellContentType_VALUE);
  EXPECT_EQ(written->getValue(), 95.5);
}

// Calc opens two files of one name side by side, as Excel does not.
TEST_F(CalcTest, ADocumentOfTheSameNameFromAnotherFolderNeverGetsTheRunsMarks) {
  startWorker();
  Teacher teacher(*calc);
  // Keeps hold of the original document while `teacher` moves on to the second one and closes it.
  const Teacher first(*calc);
  const Result<excelResp> bound = ReadColumnOf(worker.get(), {}, "A", 2);
  ASSERT_TRUE(bound) << bound.error().message();
  std::filesystem::create_directories(calc->root / "other");
  // The content is the same too, so the name check on A2 passes in both documents and only the
  // full path can tell them apart.
  Calc::writeText(calc->root / "other" / "class.fods", testing::classSheetXml());
  teacher.open(calc->root / "other" / "class.fods");
  const Result<excelResp> other = ReadColumnOf(worker.get(), {}, "A", 2);
  ASSERT_TRUE(other) << other.error().message();
  ASSERT_EQ(other->target.workbook, bound->target.workbook) << "the same name";
  ASSERT_NE(other->target.fullName, bound->target.fullName);

  const RowCheck zhang{"A2", "张三"};
  ASSERT_TRUE(ReplaceCell(worker.get(), bound->target, zhang, "I2", "70"));
  ASSERT_TRUE(ReplaceCell(worker.get(), other->target, zhang, "I2", "90"));
  // `teacher` now works in the second document, so 90 is expected here, although the write of 70
  // was also made while this one was in front.
  EXPECT_EQ(teacher.cell("一班", 8, 2)->getValue(), 90);
  teacher.closeDocument();
  // A document with the same name is still open. The write must fail and not fall back to that
  // one.
  const Result<excelResp> closed = ReplaceCell(worker.get(), other->target, zhang, "I2", "80");
  ASSERT_FALSE(closed);
  EXPECT_TRUE(isTargetGone(closed.error())) << closed.error().message();

  teacher.backTo(first);
  EXPECT_EQ(teacher.cell("一班", 8, 2)->getValue(), 70) << "neither the second mark nor the third came here";
  EXPECT_EQ(RestoreCell(worker.get(), bound->target, zhang, "I2", "70", "").value().restore, RestoreOutcome::restored);
}

// Calc that quits in the middle of a run, and Calc that is not running.
TEST(CalcLifecycle, AKilledCalcIsALostConnectionAndARestartedOneIsAttachedAgain) {
  testing::TempDir root;
  testing::ScopedEnv tmp("TMPDIR", (root / "tmp").string());
  std::filesystem::create_directories(root / "tmp");
  testing::writeText(root / "class.fods", testing::classSheetXml());
  // This test kills its Calc, so it has one of its own and does not use the suite's. It is
  // declared after root, which must outlive it.
  testing::CalcInstance instance(root.path());
  const std::string url = instance.profileUrl();
  Result<std::shared_ptr<ExcelWorker>> started =
      StartExcelWorker({.automation = [url] { return newLibreOfficeAutomation({.userInstallation = url}); }});
  ASSERT_TRUE(started.has_value());
  ExcelWorker* worker = started->get();

  // The worker starts without Calc and looks for it when a call needs it, so the failure shows up
  // here and not in StartExcelWorker.
  EXPECT_EQ(WriteCell(worker, {}, "B2", "95").error().message(), "未找到正在运行的 LibreOffice 实例");

  instance.start(root / "class.fods");
  const Status written = WriteCell(worker, {}, "B2", "95");
  ASSERT_TRUE(written.has_value()) << written.error().message();
  instance.kill();

  // The first call after the kill still uses the old connection and reports it as lost. The next
  // one tries to attach afresh, finds no Calc and gives the other message.
  const Status lost = WriteCell(worker, {}, "B2", "96");
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(isCOMDisconnected(&lost.error())) << lost.error().message();
  EXPECT_EQ(WriteCell(worker, {}, "B2", "96").error().message(), "未找到正在运行的 LibreOffice 实例");

  // start() opens a fresh copy of the document, so the 95 written earlier is not in it. The same
  // worker must attach to the new process unaided.
  instance.start(root / "class.fods");
  EXPECT_TRUE(WriteCell(worker, {}, "B2", "97").has_value());
  const Result<std::vector<ExcelCell>> cells = ReadColumn(worker, {}, "B", 2);
  ASSERT_TRUE(cells.has_value()) << cells.error().message();
  EXPECT_EQ(*cells, (std::vector<ExcelCell>{{2, "97"}}));
  // There is no fixture to close the worker here, so the test does it while `started` still owns
  // it.
  Close(worker);
}

}  // namespace
}  // namespace quorvel
