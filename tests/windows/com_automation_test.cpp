// The COM backend against fake spreadsheet programs in processes of their own,
// through the worker thread, as the program uses it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/automation/automation.h"
#include "sheet/excel_connection.h"
#include "sheet/excel_worker.h"
#include "windows_process.h"

namespace quorvel {
namespace {
using namespace std::chrono_literals;
using testing::WindowsProcess;

// A fake program, found by GetActiveObject once the constructor returns.
class FakeProgram {
 public:
  // Starts the server with the name of an event and blocks until the server signals it, for 20
  // seconds at most. A failed start or a timeout does not throw; it leaves up_ false, which is why
  // the tests assert up() before they use the worker.
  FakeProgram(const wchar_t* progId, std::vector<std::wstring> switches = {}) {
    static std::atomic<int> serial = 0;
    // The process id keeps test programs running side by side apart, and the serial keeps the
    // fakes of one program apart, so no fake can be reported ready by another's event.
    const std::wstring eventName =
        L"quorvel-fake-sheet-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
    // Made before the process starts, so that the name already exists when the server looks for
    // it. Manual reset: once signalled it stays signalled, even if that happens before the wait
    // begins.
    ready_ = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    std::vector<std::wstring> args = {L"--progid", progId, L"--ready", eventName};
    args.insert(args.end(), switches.begin(), switches.end());
    process_ = std::make_unique<WindowsProcess>(testing::testProgramDir() / "fake_sheet_server.exe", args);
    up_ = process_->started() && WaitForSingleObject(ready_, 20000) == WAIT_OBJECT_0;
  }
  // The event handle is owned here and closed first; process_ is destroyed after this body, as
  // members are.
  ~FakeProgram() { CloseHandle(ready_); }
  bool up() const { return up_; }
  void kill() { process_->kill(); }

 private:
  HANDLE ready_;
  std::unique_ptr<WindowsProcess> process_;
  bool up_ = false;
};

constexpr const wchar_t* kExcel = L"Excel.Application";
constexpr const wchar_t* kWps = L"KET.Application";

// The fake programs of a test are gone before its worker closes, and letting
// go of a dead program's objects can take Wine's COM a while: the worker gets
// the time to end, so that no worker thread is still inside COM when the test
// program exits (Wine then crashes or hangs the exit).
ExcelWorkerOptions patientClose() { return {.closeTimeout = 60s}; }

// Gives each test a worker of its own. Tests that need a new attach, or other options, close that
// worker and put another in its place, so TearDown closes whichever one is current. The fakes are
// locals of the test body and are therefore destroyed before TearDown runs.
class ComAutomationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = StartExcelWorker(patientClose());
    ASSERT_TRUE(started) << started.error().message();
    worker = *started;
  }
  void TearDown() override { Close(worker.get()); }

  // The workbook name stays empty, and an empty sheet name means the active sheet. The defaults
  // read column A from its top.
  Result<std::vector<ExcelCell>> read(std::string_view sheet = "", std::string_view column = "A", int startRow = 0) {
    return ReadColumn(worker.get(), {"", std::string(sheet)}, column, startRow);
  }

  std::shared_ptr<ExcelWorker> worker;
};

TEST_F(ComAutomationTest, AttachPrefersExcelAndFallsBackToWps) {
  FakeProgram wps(kWps);
  ASSERT_TRUE(wps.up());
  auto cells = read("", "A", 1);
  ASSERT_TRUE(cells) << cells.error().message();
  ASSERT_FALSE(cells->empty());
  // Row 1 holds a different title in each fake, so the text tells which program answered.
  EXPECT_EQ(cells->front(), (ExcelCell{1, "WPS 成绩表"}));

  FakeProgram excel(kExcel);
  ASSERT_TRUE(excel.up());
  // The present worker has already read from WPS; a new one has to choose again, now with both
  // programs registered.
  Close(worker.get());  // a fresh attach
  worker = *StartExcelWorker(patientClose());
  cells = read("", "A", 1);
  ASSERT_TRUE(cells) << cells.error().message();
  EXPECT_EQ(cells->front(), (ExcelCell{1, "Excel 成绩表"}));
}

// Excel is normally preferred, so a WPS title here shows that a visible window counts for more
// than which program it is.
TEST_F(ComAutomationTest, AnExcelWithoutWindowIsPassedForAnOpenWps) {
  FakeProgram excel(kExcel, {L"--invisible"});
  FakeProgram wps(kWps);
  ASSERT_TRUE(excel.up() && wps.up());
  auto cells = read("", "A", 1);
  ASSERT_TRUE(cells) << cells.error().message();
  EXPECT_EQ(cells->front(), (ExcelCell{1, "WPS 成绩表"}));
}

// The class's workbook and sheet, as the roster read names them.
const SheetTarget kClass{"成绩.xlsx", "Sheet1", "C:\\quorvel\\成绩.xlsx"};

// The class's workbook as a second Excel holds it: that instance is not
// registered under its ProgID, only its workbook is, by its file (a file of
// its own each time: a killed instance's entry may outlive it a while).
std::vector<std::wstring> secondInstance() {
  // Successive calls give C:\quorvel\1\成绩.xlsx, C:\quorvel\2\成绩.xlsx and so on: the path changes,
  // while the file name that the target text shows stays the same.
  static int serial = 0;
  return {L"--unregistered", L"--book-file", L"C:\\quorvel\\" + std::to_wstring(++serial) + L"\\成绩.xlsx"};
}

TEST_F(ComAutomationTest, AnInstanceRegisteredFirstWithoutWindowOrWorkbookIsPassedForTheOneWithTheWorkbook) {
  const std::pair<const char*, const wchar_t*> firsts[] = {{"hidden", L"--invisible"}, {"no workbook", L"--no-books"}};
  for (const auto& [name, first] : firsts) {
    SCOPED_TRACE(name);
    FakeProgram registeredFirst(kExcel, {first});
    FakeProgram second(kExcel, secondInstance());
    ASSERT_TRUE(registeredFirst.up() && second.up());
    Close(worker.get());
    worker = *StartExcelWorker(patientClose());
    // An empty target leaves the choice of instance to the worker; the reply names the sheet it
    // settled on, and the later calls pass that name back. Starting at row 8 leaves out the rows
    // above, so 张三 is the single cell expected.
    const Result<excelResp> roster = ReadColumnOf(worker.get(), {}, "A", 8);
    ASSERT_TRUE(roster) << roster.error().message();
    EXPECT_EQ(targetText(roster->target), "成绩.xlsx › Sheet1");
    EXPECT_EQ(roster->cells, (std::vector<ExcelCell>{{8, "张三"}}));
    // The pair is the name cell and the text it must hold for the write to C8 to go ahead.
    const Result<excelResp> written = ReplaceCell(worker.get(), roster->target, {"A8", "张三"}, "C8", "95");
    ASSERT_TRUE(written) << written.error().message();
    // Reading from row 1 also shows that no other row of column C was filled.
    EXPECT_EQ(ReadColumn(worker.get(), roster->target, "C", 1).value(), (std::vector<ExcelCell>{{8, "95"}}));
    // The page's read of a row: the target cell and the name's neighbour in one command.
    const Result<std::vector<CellContent>> row = ReadCells(worker.get(), roster->target, {"C8", "A8"});
    ASSERT_TRUE(row) << row.error().message();
    EXPECT_EQ(row->front().text, "95");
    EXPECT_EQ(row->back().text, "张三");
  }
}

TEST_F(ComAutomationTest, WhenNoInstanceHasAWindowTheMessageNamesWhatWasFound) {
  FakeProgram registeredFirst(kExcel, {L"--invisible"});
  // This instance can be found only through its workbook, so the message names it by the file,
  // while the first one is named as Excel.
  std::vector<std::wstring> hiddenSecond = secondInstance();
  hiddenSecond.push_back(L"--invisible");
  FakeProgram second(kExcel, hiddenSecond);
  ASSERT_TRUE(registeredFirst.up() && second.up());
  auto cells = read();
  ASSERT_FALSE(cells);
  EXPECT_EQ(cells.error().message(),
            "检测到 Excel（窗口已关闭）、工作簿「成绩.xlsx」（窗口已关闭），但没有可以录入的表格窗口，请先打开表格");
}

TEST_F(ComAutomationTest, NeitherProgramRunning) {
  auto cells = read();
  ASSERT_FALSE(cells);
  EXPECT_EQ(cells.error().message(), "未找到正在运行的 Excel 或 WPS 实例");
  // Finding no program is a different failure from losing one, and callers can tell them apart.
  EXPECT_FALSE(isCOMDisconnected(&cells.error()));
}

TEST_F(ComAutomationTest, ReadsAColumnThroughMarshalling) {
  FakeProgram excel(kExcel);
  ASSERT_TRUE(excel.up());
  const std::vector<ExcelCell> column = {
      {1, "Excel 成绩表"}, {2, "2e+06"}, {3, "1.25e+07"}, {4, "95"}, {8, "张三"}};  // 5 #N/A, 6 empty, 7 spaces
  // Start rows below 1 are taken as row 1, so all three reads give the same five cells.
  for (int startRow : {0, -3, 1}) {
    auto cells = read("", "A", startRow);
    ASSERT_TRUE(cells) << cells.error().message();
    EXPECT_EQ(*cells, column) << startRow;
  }
  // A sheet name of blanks counts as empty and reads the active sheet. From row 3 on, the first
  // two entries drop out, which leaves rows 3, 4 and 8.
  auto fromThree = read("  ", "A", 3);
  ASSERT_TRUE(fromThree);
  EXPECT_EQ(*fromThree, std::vector<ExcelCell>(column.begin() + 2, column.end()));

  auto named = read("成绩", "A", 2);
  ASSERT_TRUE(named) << named.error().message();
  EXPECT_EQ(*named, (std::vector<ExcelCell>{{3, "李四"}, {4, "王五"}}));
  auto missing = read("不存在", "A", 1);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("找不到工作表 不存在: ")) << missing.error().message();
}

TEST_F(ComAutomationTest, WritesCellsAsTyped) {
  FakeProgram excel(kExcel);
  ASSERT_TRUE(excel.up());
  ASSERT_TRUE(WriteCell(worker.get(), {}, "C4", "95.5"));
  ASSERT_TRUE(WriteCell(worker.get(), {}, "C8", "✔️"));
  // This write names its sheet, the two before it go to the active one; each is read back from
  // where it should have landed.
  ASSERT_TRUE(WriteCell(worker.get(), {"", "成绩"}, "B3", "88"));
  auto c = read("", "C", 1);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(*c, (std::vector<ExcelCell>{{4, "95.5"}, {8, "✔️"}}));
  auto b = read("成绩", "B", 1);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (std::vector<ExcelCell>{{3, "88"}}));
}

TEST_F(ComAutomationTest, AFailingMemberIsReportedWithTheProgramsOwnText) {
  // Value2 serves both reading and writing a cell, so this one switch makes both directions fail.
  FakeProgram excel(kExcel, {L"--fail", L"Value2"});
  ASSERT_TRUE(excel.up());
  // A roster with a row that cannot be read is no roster.
  auto cells = read();
  ASSERT_FALSE(cells);
  // The message is built in layers: the operation and its cell, then the member called, then the
  // text that the program itself gave.
  EXPECT_TRUE(cells.error().message().starts_with("读取 A1 失败: Invoke(Value2): Value2 模拟失败"))
      << cells.error().message();
  auto written = WriteCell(worker.get(), {}, "C4", "90");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("设置 C4 失败: Invoke(Value2): Value2 模拟失败"))
      << written.error().message();
  // The program answered, if only with an error, so the connection must not be taken for lost.
  EXPECT_FALSE(isCOMDisconnected(&written.error()));
}

TEST_F(ComAutomationTest, ADisconnectedProgramIsToldFromOtherFailures) {
  // The attach reads Visible; then every call answers that it was cut off.
  FakeProgram excel(kExcel, {L"--disconnect-after", L"1"});
  ASSERT_TRUE(excel.up());
  auto cells = read();
  ASSERT_FALSE(cells);
  EXPECT_TRUE(cells.error().message().starts_with("获取 ActiveWorkbook 失败: ")) << cells.error().message();
  EXPECT_TRUE(isCOMDisconnected(&cells.error())) << cells.error().message();
}

TEST_F(ComAutomationTest, AKilledProgramFailsOnceThenANewOneIsAttached) {
  auto excel = std::make_unique<FakeProgram>(kExcel);
  ASSERT_TRUE(excel->up());
  // Makes the worker attach now, so that the kill hits a connection already in use.
  ASSERT_TRUE(read());
  excel->kill();
  // The loss is reported to the caller once and not hidden by a silent new attach.
  auto lost = read();
  ASSERT_FALSE(lost);
  EXPECT_TRUE(isCOMDisconnected(&lost.error())) << lost.error().message();

  excel = std::make_unique<FakeProgram>(kExcel);
  ASSERT_TRUE(excel->up());
  // The same worker as before: it finds the new program without being restarted.
  auto again = read();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->size(), 5u);
}

// The student's name cell and the text expected in it, which ReplaceCell checks before it writes
// to that row.
const RowCheck kZhang{"A8", "张三"};

// The attach and a roster read take 32 calls; the teacher acts after them, before the writes.
TEST_F(ComAutomationTest, TheMarksGoToTheBoundSheetWhicheverSheetOrWorkbookIsActive) {
  // With 32 calls spent on attach and roster, a change set at 33 falls into the ReplaceCell that
  // follows. One call more or fewer in the attach or the roster read shifts this, and the numbers
  // in these tests must follow.
  const std::pair<const char*, std::vector<std::wstring>> cases[] = {
      {"another sheet's tab", {L"--switch-after", L"33"}},
      {"another workbook with a sheet of the same name", {L"--other-book-after", L"33"}},
  };
  for (const auto& [name, teacher] : cases) {
    SCOPED_TRACE(name);
    FakeProgram excel(kExcel, teacher);
    ASSERT_TRUE(excel.up());
    // The count of 32 includes an attach, so every pass needs a worker that has not attached yet.
    Close(worker.get());
    worker = *StartExcelWorker(patientClose());
    const Result<excelResp> roster = ReadColumnOf(worker.get(), {}, "A", 1);
    ASSERT_TRUE(roster) << roster.error().message();
    // The request named no sheet; the reply carries the full target that the writes are then bound
    // to.
    EXPECT_EQ(roster->target, kClass);
    const Result<excelResp> written = ReplaceCell(worker.get(), roster->target, kZhang, "C8", "95");
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_FALSE(written->replaced.rowMoved);
    EXPECT_NE(ReadColumnOf(worker.get(), {}, "C", 1).value().target, kClass) << "the teacher did look elsewhere";
    // An empty target follows the active sheet, which by now is the other one, while kClass below
    // still reaches the class's own sheet.
    EXPECT_TRUE(ReadColumn(worker.get(), {}, "C", 1).value().empty()) << "nothing went to the active sheet";
    EXPECT_EQ(ReadColumn(worker.get(), kClass, "C", 1).value(), (std::vector<ExcelCell>{{8, "95"}}));
  }
}

TEST_F(ComAutomationTest, ARowThatNoLongerHoldsTheStudentIsNotWritten) {
  FakeProgram excel(kExcel, {L"--reorder-after", L"33"});
  ASSERT_TRUE(excel.up());
  ASSERT_TRUE(ReadColumnOf(worker.get(), {}, "A", 1));
  const Result<excelResp> moved = ReplaceCell(worker.get(), kClass, kZhang, "C8", "95");
  ASSERT_TRUE(moved) << moved.error().message();
  // A moved row is a successful reply with a flag set, not an error, so a caller that checks only
  // for errors would miss that nothing was written.
  EXPECT_TRUE(moved->replaced.rowMoved);
  EXPECT_TRUE(ReadColumn(worker.get(), kClass, "C", 1).value().empty());
  // After the reorder the name is in row 7. Writing C8 regardless would have given the mark to
  // another row.
  EXPECT_EQ(ReadColumn(worker.get(), kClass, "A", 7).value(), (std::vector<ExcelCell>{{7, "张三"}}));
}

TEST_F(ComAutomationTest, ClosingTheWorkbookIsToldAndNothingIsWrittenElsewhere) {
  FakeProgram excel(kExcel, {L"--close-after", L"33"});
  ASSERT_TRUE(excel.up());
  ASSERT_TRUE(ReadColumnOf(worker.get(), {}, "A", 1));
  const Result<excelResp> closed = ReplaceCell(worker.get(), kClass, kZhang, "C8", "95");
  ASSERT_FALSE(closed);
  // Callers recognise a closed workbook by this check, not by the message text.
  EXPECT_TRUE(isTargetGone(closed.error())) << closed.error().message();
  EXPECT_TRUE(closed.error().message().starts_with("工作簿「成绩.xlsx」已关闭")) << closed.error().message();
  // With an empty target this reads whatever workbook is active now, the place a misdirected write
  // would have reached.
  EXPECT_TRUE(ReadColumn(worker.get(), {}, "C", 1).value().empty());
}

TEST_F(ComAutomationTest, AProtectedSheetAndATextColumnAreToldAtStartAndAProtectedWriteIsNotRetried) {
  FakeProgram excel(kExcel, {L"--protect", L"--text-column", L"C"});
  ASSERT_TRUE(excel.up());
  // Both facts can be learnt before any mark is entered; the check itself writes nothing that the
  // test relies on.
  const Result<SheetState> state = CheckSheet(worker.get(), kClass, "C8");
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_TRUE(state->lockedByProtection);
  EXPECT_TRUE(state->formattedAsText);
  const Status refused = WriteCell(worker.get(), kClass, "C8", "95");
  ASSERT_FALSE(refused);
  // The refusal's code may sit below the outer error, so the whole chain is searched.
  EXPECT_TRUE(refused.error().anyInChain([](const Error& e) { return e.code() == automation::kExcelRefused; }))
      << refused.error().message();
  // A busy program may accept the same call later, a protected sheet will not, so the two must
  // stay distinct.
  EXPECT_FALSE(isBusy(refused.error()));
}

TEST_F(ComAutomationTest, AScoreGoesIntoAColumnFormattedAsTextAsANumber) {
  FakeProgram excel(kExcel, {L"--text-column", L"C"});
  ASSERT_TRUE(excel.up());
  ASSERT_TRUE(ReplaceCell(worker.get(), kClass, kZhang, "C8", "95"));
  ASSERT_TRUE(ReplaceCell(worker.get(), kClass, kZhang, "D8", "✔️"));
  // Each second write returns what the first one left: C8 gives 95 and D8 gives the tick. Had the
  // score been stored as text in the text column, it would come back as '95, with the apostrophe.
  const Result<excelResp> score = ReplaceCell(worker.get(), kClass, kZhang, "C8", "96");
  const Result<excelResp> mark = ReplaceCell(worker.get(), kClass, kZhang, "D8", "");
  ASSERT_TRUE(score && mark);
  // What a cell held comes back typed: a text behind an apostrophe.
  EXPECT_EQ(score->replaced.before.typed, "95");
  EXPECT_EQ(mark->replaced.before.typed, "'✔️");
}

TEST_F(ComAutomationTest, CallsABusyExcelTurnsAwayAreTriedAgainAndNothingIsLost) {
  // The HRESULTs are passed as hexadecimal digits without a 0x prefix.
  const std::pair<const char*, const wchar_t*> codes[] = {{"RPC_E_CALL_REJECTED", L"80010001"},
                                                          {"RPC_E_SERVERCALL_RETRYLATER", L"8001010A"},
                                                          {"VBA_E_IGNORE", L"800AC472"}};
  for (const auto& [name, code] : codes) {
    SCOPED_TRACE(name);
    FakeProgram excel(kExcel, {L"--reject", L"4", code});
    ASSERT_TRUE(excel.up());
    Close(worker.get());
    worker = *StartExcelWorker(patientClose());
    const Result<excelResp> roster = ReadColumnOf(worker.get(), {}, "A", 1);
    ASSERT_TRUE(roster) << roster.error().message();
    // The wait is not hidden: the roster arrives complete, and the flag says that the program was
    // busy on the way.
    EXPECT_TRUE(roster->waitedForBusy);
    EXPECT_EQ(roster->cells.size(), 5u);
  }
}

TEST_F(ComAutomationTest, NoWriteStartsAfterItsCallerGaveUpAndOneUnderWayIsTold) {
  FakeProgram excel(kExcel, {L"--slow", L"200"});
  ASSERT_TRUE(excel.up());
  Close(worker.get());
  ExcelWorkerOptions impatient = patientClose();
  // Only the caller's patience is cut short. closeTimeout stays at 60 s, so that Close below can
  // let the write under way finish.
  impatient.replyTimeout = 400ms;
  worker = *StartExcelWorker(impatient);
  // Atomic because the late reply can arrive on the worker's thread while this one goes on. The
  // callback refers to this local, so the worker has to be closed before the test returns.
  std::atomic<int> late = 0;
  const LateReply tell = [&](const excelResp&) { ++late; };
  // About ten calls of 200 ms each: under way when its caller gives up.
  EXPECT_FALSE(ReplaceCell(worker.get(), kClass, kZhang, "C8", "95", tell));
  // Queued behind it, and past its own deadline before the worker is free.
  EXPECT_FALSE(ReplaceCell(worker.get(), kClass, kZhang, "D8", "95", tell));
  // About 2 s of work against a 400 ms limit: the first caller gives up at 0.4 s and the second at
  // about 0.8 s, both before C8 is done. Closing waits for that write, so the sheet and the count
  // are settled when they are checked.
  Close(worker.get());
  worker = *StartExcelWorker(patientClose());
  EXPECT_EQ(ReadColumn(worker.get(), kClass, "C", 1).value(), (std::vector<ExcelCell>{{8, "95"}}));
  EXPECT_TRUE(ReadColumn(worker.get(), kClass, "D", 1).value().empty());
  // One late reply, for C8. The write to D8 never began, so there is nothing to tell about it.
  EXPECT_EQ(late.load(), 1);
}

}  // namespace
}  // namespace quorvel
