/*
 * Drives the Excel worker through free functions such as ReplaceCell and Close, against a workbook
 * held in memory, so no spreadsheet program is needed. A command goes from the calling thread to
 * the worker, which attaches at its first command and answers within a reply timeout. Tests and
 * workers share the fixture's workbook: a test puts cells, failures or a block into it, sends
 * commands, then checks the reply and the cells. Tests that stall the worker first wait on its
 * counters, because the outcome depends on which command is in hand and which is queued.
 */
#include "sheet/excel_worker.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "platform/automation/memory.h"
#include "sheet/excel_connection.h"
#include "support/excel_print.h"

namespace quorvel {
namespace {

using namespace automation;
using namespace std::chrono_literals;

// Waits (briefly) until `done` holds; the test fails when it never does.
template <typename F>
void eventually(F done) {
  // The steady clock keeps the five seconds right even when the system time is changed during the
  // test.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    // A failed ASSERT leaves only this helper, not the test that called it; the caller runs on
    // with its condition unmet.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition never held";
    std::this_thread::sleep_for(1ms);
  }
}

class WorkerTest : public ::testing::Test {
 protected:
  // Unblocking comes before closing: a thread stuck in the workbook would make Close wait for its
  // whole closeTimeout. Workers a test has already closed are closed again here, which does
  // nothing.
  void TearDown() override {
    wb->unblock();
    for (const std::shared_ptr<ExcelWorker>& w : started) Close(w.get());
  }

  // The factory takes its own reference to the workbook at the moment options() is called. A test
  // that wants another workbook must assign wb first, or the worker will talk to the old one.
  ExcelWorkerOptions options(std::chrono::milliseconds reply = 2s, std::chrono::milliseconds close = 2s) {
    return ExcelWorkerOptions{
        .automation =
            [wb = wb] {
              return std::make_unique<MemoryAutomation>(std::vector<MemoryProgram>{{"Excel", wb, {}}});
            },
        .replyTimeout = reply,
        .closeTimeout = close};
  }

  // Keeps a reference in `started`, so the worker is closed in TearDown even when a failed ASSERT
  // ends the test early. ASSERT cannot be used here because the function returns a value; a failed
  // start gives nullptr instead, which the commands report as an error.
  std::shared_ptr<ExcelWorker> start(ExcelWorkerOptions o) {
    Result<std::shared_ptr<ExcelWorker>> w = StartExcelWorker(std::move(o));
    EXPECT_TRUE(w.has_value());
    if (w) started.push_back(*w);
    return w.value_or(nullptr);
  }

  // Folds success and failure into one text, so a single comparison covers both: the text the cell
  // held, or "error: " and the message.
  std::string before(Result<excelResp> r) { return r ? r->replaced.before.text : "error: " + r.error().message(); }

  std::shared_ptr<MemoryWorkbook> wb = MemoryWorkbook::create();
  std::vector<std::shared_ptr<ExcelWorker>> started;
};

TEST_F(WorkerTest, EachStartIsAWorkerOfItsOwnUntilClosed) {
  std::shared_ptr<ExcelWorker> first = start(options());
  std::shared_ptr<ExcelWorker> second = start(options());
  EXPECT_NE(second, first);

  Close(first.get());
  Close(first.get());  // the second call does nothing
  // The fixture still holds a reference, so the pointer is valid after Close; the worker itself
  // refuses the command.
  EXPECT_EQ(ReadColumn(first.get(), {}, "A", 1).error().message(), "Excel 工作线程已关闭");
  EXPECT_EQ(WriteCell(first.get(), {}, "A1", "95").error().message(), "Excel 工作线程已关闭");
  // Both workers use the same workbook, so this also shows that closing one does not disturb the
  // other's connection.
  EXPECT_TRUE(WriteCell(second.get(), {}, "B2", "95").has_value());
}

// A null worker is an error for the commands and a no-op for Close, so callers need no check of
// their own.
TEST_F(WorkerTest, NoWorkerIsReported) {
  EXPECT_EQ(ReadColumn(nullptr, {}, "A", 1).error().message(), "ExcelWorker 未初始化");
  EXPECT_EQ(WriteCell(nullptr, {}, "A1", "95").error().message(), "ExcelWorker 未初始化");
  Close(nullptr);
}

TEST_F(WorkerTest, AttachesLazilyAndKeepsTheApplicationBetweenCommands) {
  wb->set("", "A2", std::string("张三"));
  std::shared_ptr<ExcelWorker> w = start(options());
  // Starting the worker touches no spreadsheet; the first command does.
  EXPECT_EQ(wb->attachCount(), 0);
  ASSERT_TRUE(WriteCell(w.get(), {}, "B2", "95").has_value());
  const Result<std::vector<ExcelCell>> cells = ReadColumn(w.get(), {}, "B", 1);
  ASSERT_TRUE(cells.has_value());
  // The written text 95 comes back as text, paired with its row number 2. Row 1 of the column is
  // empty and gives no entry.
  EXPECT_EQ(*cells, (std::vector<ExcelCell>{{2, "95"}}));
  EXPECT_EQ(wb->attachCount(), 1);
  // One object is left between commands, the application; whatever else the two commands obtained
  // on the way has been released.
  EXPECT_EQ(wb->liveObjects(), 1);

  Close(w.get());
  EXPECT_EQ(wb->liveObjects(), 0) << "closing releases the application object";
}

TEST_F(WorkerTest, AReplaceGivesWhatTheCellHeldBefore) {
  wb->set("", "B2", 85.0);
  wb->set("", "B3", std::string("缺考"));
  std::shared_ptr<ExcelWorker> w = start(options());
  // The stored number 85.0 reads as "85", without a decimal part.
  EXPECT_EQ(before(ReplaceCell(w.get(), {}, {}, "B2", "70")), "85");
  EXPECT_EQ(before(ReplaceCell(w.get(), {}, {}, "B3", "60")), "缺考");
  // An empty cell gives an empty text, not an error. The next replace then reports the 95 written
  // here.
  EXPECT_EQ(before(ReplaceCell(w.get(), {}, {}, "B4", "95")), "");
  EXPECT_EQ(before(ReplaceCell(w.get(), {}, {}, "B4", "96")), "95");
  // The texts "70" and "96" were stored as numbers.
  EXPECT_EQ(wb->value("", "B2"), Variant{70.0});
  EXPECT_EQ(wb->value("", "B4"), Variant{96.0});

  // A cell that cannot be read is not written: what it held would be lost to undo.
  wb->failGet("Value2", Error("读取被拒绝"), "B5");
  EXPECT_EQ(before(ReplaceCell(w.get(), {}, {}, "B5", "95")), "error: 读取 B5 失败: 读取被拒绝");
  // The failed read stopped the command before its write, so the cell is as empty as before.
  EXPECT_EQ(wb->value("", "B5"), Variant{Empty{}});
  EXPECT_EQ(before(ReplaceCell(nullptr, {}, {}, "B2", "1")), "error: ExcelWorker 未初始化");

  // A plain read gives the same texts.
  EXPECT_EQ(ReadCell(w.get(), {}, "B2").value().text, "70");
  EXPECT_EQ(ReadCell(w.get(), {}, "B3").value().text, "60");
  EXPECT_EQ(ReadCell(w.get(), {}, "B6").value().text, "");
  // The failure set for B5 stays in force, so a plain read meets it too, with the same message as
  // the replace but no write involved.
  EXPECT_EQ(ReadCell(w.get(), {}, "B5").error().message(), "读取 B5 失败: 读取被拒绝");
  // Several cells in one command, in the order asked; one that cannot be read fails the command.
  const Result<std::vector<CellContent>> both = ReadCells(w.get(), {}, {"B3", "B2"});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->size(), 2u);
  // B3 was asked for first, so its 60 comes first, although B2 stands above it in the sheet.
  EXPECT_EQ(both->front().text, "60");
  EXPECT_EQ(both->back().text, "70");
  EXPECT_EQ(ReadCells(w.get(), {}, {"B2", "B5"}).error().message(), "读取 B5 失败: 读取被拒绝");
}

// Restore compares what the cell holds now with what was written, by value and not by spelling: a
// written "95.0" matches the number 95, while the text "95分" does not match "95". Only on a match
// does it put back the old content, 85 here; otherwise it reports `changed` and leaves the cell
// alone.
TEST_F(WorkerTest, ARestoreOnlyPutsBackWhenTheCellStillHoldsWhatWasWritten) {
  std::shared_ptr<ExcelWorker> w = start(options());
  struct Case {
    std::string name;
    Variant now;          // what the cell holds when the restore comes
    std::string written;  // what we had typed into it
    bool restored;
  };
  const Case cases[] = {
      {"same number", 95.0, "95", true},          {"typed with a decimal point", 95.0, "95.0", true},
      {"same text", std::string("✔️"), "✔️", true}, {"changed by hand", 96.0, "95", false},
      {"cleared by hand", Empty{}, "95", false},  {"text where a number was written", std::string("95分"), "95", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy goes into the workbook, because c.now is needed again for the comparison at the end
    // of the loop.
    wb->set("", "C2", copyValue(c.now));
    const Result<excelResp> r = RestoreCell(w.get(), {}, {}, "C2", c.written, "85");
    // A cell that was changed by hand is still a successful reply; the outcome field tells the two
    // apart.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->restore, c.restored ? RestoreOutcome::restored : RestoreOutcome::changed);
    EXPECT_EQ(wb->value("", "C2"), c.restored ? Variant{85.0} : copyValue(c.now));
  }
  // Restoring an empty cell leaves no number behind.
  wb->set("", "C3", 95.0);
  ASSERT_EQ(RestoreCell(w.get(), {}, {}, "C3", "95", "").value().restore, RestoreOutcome::restored);
  // The cell must be truly empty, not hold an empty text or a zero.
  EXPECT_EQ(wb->value("", "C3"), Variant{Empty{}});
}

// A failed attach is not remembered: each command tries again, so the same worker succeeds once a
// visible program is there.
TEST_F(WorkerTest, NoProgramRunningFailsEachCommandAndTheWorkerStaysUp) {
  wb->setRunning(false);
  std::shared_ptr<ExcelWorker> w = start(options());
  EXPECT_EQ(ReadColumn(w.get(), {}, "A", 1).error().message(), "未找到正在运行的 Excel 实例");
  // The window is hidden before the program runs again, so the next command finds a program
  // without a usable window. That gives a different message, which lists what was found.
  wb->setVisible(false);
  wb->setRunning(true);
  EXPECT_EQ(WriteCell(w.get(), {}, "A1", "95").error().message(),
            "检测到 Excel（窗口已关闭）、工作簿「Book1」（窗口已关闭），但没有可以录入的表格窗口，请先打开表格");
  wb->setVisible(true);
  EXPECT_TRUE(WriteCell(w.get(), {}, "A1", "95").has_value());
}

// The command that meets the dead connection fails and is not repeated for the caller, but the
// worker drops the application, so the next command attaches anew.
TEST_F(WorkerTest, ALostConnectionFailsOneCommandAndTheNextAttachesAgain) {
  std::shared_ptr<ExcelWorker> w = start(options());
  ASSERT_TRUE(WriteCell(w.get(), {}, "B2", "90").has_value());
  wb->disconnect();

  const Status lost = WriteCell(w.get(), {}, "B3", "95");
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(lost.error().message().starts_with("获取 ActiveSheet 失败: ")) << lost.error().message();
  // This kind of error is what separates a lost connection from an ordinary failure, after which
  // the application is kept.
  EXPECT_TRUE(isCOMDisconnected(&lost.error()));

  ASSERT_TRUE(WriteCell(w.get(), {}, "B3", "95").has_value());
  // One attach for the first write and one after the loss; the failed command in between did not
  // attach.
  EXPECT_EQ(wb->attachCount(), 2);
  EXPECT_EQ(wb->value("", "B3"), Variant{95.0});
}

// The counterpart of the lost connection: a refused write says nothing about the connection, so
// two failures in a row still leave the attach count at 1.
TEST_F(WorkerTest, OtherFailuresKeepTheApplication) {
  std::shared_ptr<ExcelWorker> w = start(options());
  // No cell is named, so the failure meets the writes to B3 and B4 alike.
  wb->failPut("Value2", Error("单元格受保护"));
  EXPECT_EQ(WriteCell(w.get(), {}, "B3", "95").error().message(), "设置 B3 失败: 单元格受保护");
  EXPECT_FALSE(WriteCell(w.get(), {}, "B4", "95").has_value());
  EXPECT_EQ(wb->attachCount(), 1);
}

TEST_F(WorkerTest, ABlockedSpreadsheetTimesCallersOutAndFillsTheQueue) {
  std::shared_ptr<ExcelWorker> w = start(options(150ms, 100ms));
  // Attaches before the block, so that the read below is stuck in the read itself and not in
  // attaching.
  ASSERT_TRUE(WriteCell(w.get(), {}, "A1", "attached").has_value());
  wb->block();

  EXPECT_EQ(ReadColumn(w.get(), {}, "A", 1).error().message(), "读取 Excel 超时（150ms）");
  EXPECT_EQ(WriteCell(w.get(), {}, "A1", "95").error().message(), "写入 Excel 超时（150ms）");
  // A timeout ends only the caller's wait. The read is still in the workbook and the write still
  // holds its place in the queue.
  eventually([&] { return wb->blockedCalls() == 1 && w->queuedCommands() == 1; });

  // The thread is stuck on the read; the timed-out write waits in the queue.
  // 127 more fill it; the next is refused at once.
  std::vector<std::jthread> callers;
  // Starts at 1 because the timed-out write already takes one of the 128 places.
  for (std::size_t i = 1; i < kExcelQueueCapacity; ++i) {
    // Each caller gives up after 150ms, so the threads can be joined at the end of the test while
    // the workbook is still blocked.
    callers.emplace_back([&] { (void)WriteCell(w.get(), {}, "C1", "x"); });
  }
  // The count can reach the capacity although callers give up meanwhile, since their commands stay
  // queued.
  eventually([&] { return w->queuedCommands() == kExcelQueueCapacity; });
  // The message tells a full queue from a timeout: this command was never queued.
  EXPECT_EQ(WriteCell(w.get(), {}, "C2", "y").error().message(), "Excel 命令队列已满，请确认表格未被弹窗阻塞");
}

TEST_F(WorkerTest, CloseDoesNotWaitForAStuckThreadAndQueuedCommandsAreAnswered) {
  // The reply timeout is far longer than the close timeout, so the queued write below ends through
  // Close and not through its own timeout.
  std::shared_ptr<ExcelWorker> w = start(options(5s, 100ms));
  wb->block();
  std::jthread inHand([&] { (void)ReadColumn(w.get(), {}, "A", 1); });
  // The read must be in the worker's hands before the write is sent; otherwise the two could
  // arrive in the other order.
  eventually([&] { return wb->blockedCalls() == 1; });
  // Declared before the thread that fills it, and read only after that thread is joined, so it
  // needs no lock.
  Status queued;
  std::jthread waiting([&] { queued = WriteCell(w.get(), {}, "B2", "95"); });
  eventually([&] { return w->queuedCommands() == 1; });

  ::testing::internal::CaptureStdout();
  Close(w.get());
  // Close gives up on the stuck thread after its 100ms and says so on standard output.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Excel worker 停止超时，跳过等待\n");
  // Uses the same workbook, still blocked; the start succeeds because attaching waits for a first
  // command.
  std::shared_ptr<ExcelWorker> next = start(options());
  EXPECT_NE(next, w) << "a new worker starts while the old thread is still stuck";

  // Lets the stuck read end, so that both calling threads can finish.
  wb->unblock();
  waiting.join();
  ASSERT_FALSE(queued.has_value());
  EXPECT_EQ(queued.error().message(), "Excel 工作线程已关闭");
  EXPECT_EQ(wb->value("", "B2"), Variant{Empty{}}) << "a queued command is not carried out after Close";
}

TEST_F(WorkerTest, TheRosterReadNamesItsSheetAndLaterCommandsGoThereWhateverIsActive) {
  // Replaced before options() is called, so the worker gets this workbook.
  wb = MemoryWorkbook::create({"一班", "二班"});
  wb->setName("成绩.xlsx", "D:/初一/成绩.xlsx");
  wb->set("一班", "A2", std::string("张三"));
  std::shared_ptr<ExcelWorker> w = start(options());
  const Result<excelResp> roster = ReadColumnOf(w.get(), {}, "A", 2);
  ASSERT_TRUE(roster) << roster.error().message();
  // An empty target means the active sheet. The reply names the workbook, sheet and path that were
  // really read, so later commands can be bound to them.
  EXPECT_EQ(roster->target, (SheetTarget{"成绩.xlsx", "一班", "D:/初一/成绩.xlsx"}));
  EXPECT_EQ(targetText(roster->target), "成绩.xlsx › 一班");

  wb->setActiveSheet("二班");
  // The name expected in the row's name cell; a write or restore checks it before touching the
  // score cell.
  const RowCheck zhang{"A2", "张三"};
  ASSERT_EQ(before(ReplaceCell(w.get(), roster->target, zhang, "B2", "70")), "");
  EXPECT_EQ(wb->value("一班", "B2"), Variant{70.0});
  EXPECT_EQ(wb->value("二班", "B2"), Variant{Empty{}});

  // Rows sorted: the name cell holds another student, and nothing is written.
  wb->set("一班", "A2", std::string("王 芳"));
  const Result<excelResp> moved = ReplaceCell(w.get(), roster->target, zhang, "B2", "80");
  // A moved row is a reply with a flag, not an error.
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->replaced.rowMoved);
  EXPECT_EQ(wb->value("一班", "B2"), Variant{70.0});
  // Restore makes the same check. B2 does hold the written 70, so without it the score would be
  // cleared in another student's row.
  EXPECT_EQ(RestoreCell(w.get(), roster->target, zhang, "B2", "70", "").value().restore, RestoreOutcome::rowMoved);
  EXPECT_EQ(wb->value("一班", "B2"), Variant{70.0});
  // White space in the name cell is not another name.
  EXPECT_FALSE(ReplaceCell(w.get(), roster->target, {"A2", "王芳"}, "B2", "80").value().replaced.rowMoved);

  // The teacher closed the workbook and opened another file of the same name.
  wb->setName("成绩.xlsx", "D:/初二/成绩.xlsx");
  // Name and sheet still match the target; only the path differs, and that is enough to treat the
  // workbook as gone.
  const Result<excelResp> otherFile = ReplaceCell(w.get(), roster->target, {"A2", "王芳"}, "B2", "80");
  ASSERT_FALSE(otherFile);
  EXPECT_TRUE(isTargetGone(otherFile.error())) << otherFile.error().message();
  EXPECT_TRUE(otherFile.error().message().starts_with("工作簿「成绩.xlsx」已关闭")) << otherFile.error().message();
  // The 80 comes from the write just before the path changed.
  EXPECT_EQ(wb->value("一班", "B2"), Variant{80.0}) << "the other file keeps what it had";
  // Puts the right path back, so that the next failure can come only from the missing sheet.
  wb->setName("成绩.xlsx", "D:/初一/成绩.xlsx");

  wb->removeSheet("一班");
  const Result<excelResp> removed = ReplaceCell(w.get(), roster->target, zhang, "B2", "80");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(isTargetGone(removed.error())) << removed.error().message();
  EXPECT_TRUE(removed.error().message().starts_with("工作表「一班」已被删除或改名")) << removed.error().message();
  EXPECT_EQ(wb->value("二班", "B2"), Variant{Empty{}}) << "nothing goes to the active sheet instead";

  wb->close();
  // This target has no path, so the workbook is looked for by its name alone.
  const Status closed = WriteCell(w.get(), {"成绩.xlsx", "二班"}, "B2", "80");
  ASSERT_FALSE(closed);
  EXPECT_TRUE(isTargetGone(closed.error()));
  EXPECT_TRUE(closed.error().message().starts_with("工作簿「成绩.xlsx」已关闭")) << closed.error().message();
}

// What a replace hands back must carry the kind of content as well as its text. Otherwise the text
// "007" would return as the number 7, and the text "=1+1" as a formula.
TEST_F(WorkerTest, AnUndoPutsBackTheKindOfContentTheCellHad) {
  std::shared_ptr<ExcelWorker> w = start(options());
  struct Case {
    std::string name;
    // Looks up wb when it is called, so it fills the workbook made for its own round.
    std::function<void()> fill;  // what the cell holds before the write
    Variant value;               // and after the undo
    std::optional<std::string> formula;
  };
  const Case cases[] = {
      {"a text that looks like a formula", [&] { wb->set("", "B2", std::string("=1+1")); }, std::string("=1+1"),
       std::nullopt},
      {"a text that looks like a number", [&] { wb->set("", "B2", std::string("007")); }, std::string("007"),
       std::nullopt},
      {"a number", [&] { wb->set("", "B2", 85.5); }, 85.5, std::nullopt},
      {"a formula", [&] { wb->setFormula("", "B2", "=SUM(C2:D2)", 90.0); }, Empty{}, "=SUM(C2:D2)"},
      {"an empty cell", [] {}, Empty{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: first the workbook, then the worker that takes a reference to it, then
    // the content.
    wb = MemoryWorkbook::create();
    w = start(options());
    c.fill();
    const Result<excelResp> written = ReplaceCell(w.get(), {}, {}, "B2", "70");
    ASSERT_TRUE(written) << written.error().message();
    // Passes `typed`, not `text`: it is the only thing that tells restore what kind of content to
    // put back.
    const Result<excelResp> undone = RestoreCell(w.get(), {}, {}, "B2", "70", written->replaced.before.typed);
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(undone->restore, RestoreOutcome::restored);
    // For the cases without a formula this demands that none has appeared.
    EXPECT_EQ(wb->formula("", "B2"), c.formula);
    // A formula is judged by the formula itself; the value in its table row is not compared.
    if (!c.formula) {
      EXPECT_EQ(wb->value("", "B2"), c.value);
    }
  }
}

TEST_F(WorkerTest, AScoreGoesInAsANumberAlsoIntoAColumnFormattedAsText) {
  struct Case {
    std::string value;
    Variant want;
  };
  const Case cases[] = {
      {"95", 95.0}, {"95.5", 95.5}, {"-3", -3.0}, {"✔️", std::string("✔️")}, {"95分", std::string("95分")}};
  // "@" is Excel's text format, under which typed digits are normally kept as text. The numbers
  // below must arrive as numbers all the same.
  wb->setColumnFormat("", "B", "@");
  std::shared_ptr<ExcelWorker> w = start(options());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The rounds share one cell, so numbers and texts also replace each other.
    ASSERT_TRUE(ReplaceCell(w.get(), {}, {}, "B2", c.value));
    EXPECT_EQ(wb->value("", "B2"), c.want);
  }
  // An undo puts a number back as a number, not as the column's text.
  wb->set("", "B3", 85.0);
  const Result<excelResp> written = ReplaceCell(w.get(), {}, {}, "B3", "70");
  ASSERT_TRUE(written);
  ASSERT_EQ(RestoreCell(w.get(), {}, {}, "B3", "70", written->replaced.before.typed).value().restore,
            RestoreOutcome::restored);
  EXPECT_EQ(wb->value("", "B3"), Variant{85.0});
}

// The three codes mean that the program is busy, so the worker repeats the call until it is let
// through or the caller's time is up. Other codes fail the command at once.
TEST_F(WorkerTest, CallsABusyProgramTurnsAwayAreTriedAgainAndRealFailuresAreNot) {
  for (const std::int32_t code : {kRpcCallRejected, kRpcRetryLater, kVbaIgnore}) {
    SCOPED_TRACE(code);
    std::shared_ptr<ExcelWorker> w = start(options());
    wb->rejectCalls(3, code);
    const Result<excelResp> written = ReplaceCell(w.get(), {}, {}, "B2", "95");
    ASSERT_TRUE(written) << written.error().message();
    // The caller can learn that the command was held up, even though it succeeded.
    EXPECT_TRUE(written->waitedForBusy);
    EXPECT_EQ(wb->value("", "B2"), Variant{95.0});
  }
  std::shared_ptr<ExcelWorker> w = start(options());
  ASSERT_TRUE(WriteCell(w.get(), {}, "A1", "attached").has_value());
  // One rejection is enough to show that nothing is retried: a second attempt would get through
  // and fill B3.
  wb->rejectCalls(1, kExcelRefused);
  const Status refused = WriteCell(w.get(), {}, "B3", "95");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(isBusy(refused.error()));
  EXPECT_EQ(wb->value("", "B3"), Variant{Empty{}});

  // Busy for longer than the caller waits: the caller hears it, and the
  // command is not carried out afterwards.
  std::shared_ptr<ExcelWorker> impatient = start(options(300ms));
  wb->rejectCalls(1000, kRpcRetryLater);
  const Status busy = WriteCell(impatient.get(), {}, "B4", "95");
  ASSERT_FALSE(busy);
  // Takes away the rejections that are left, so that the next command can succeed.
  wb->rejectCalls(0, 0);
  // A later command that succeeds shows the worker is past the abandoned one, so an empty B4 is
  // final.
  ASSERT_TRUE(WriteCell(impatient.get(), {}, "B5", "1").has_value());
  EXPECT_EQ(wb->value("", "B4"), Variant{Empty{}});
}

TEST_F(WorkerTest, ACommandWhoseCallerGaveUpIsNotStartedAndOneThatLandedLateIsTold) {
  std::shared_ptr<ExcelWorker> w = start(options(150ms));
  ASSERT_TRUE(WriteCell(w.get(), {}, "A1", "attached").has_value());
  wb->block();
  // The late reply comes when ReplaceCell has already returned, and not necessarily on this
  // thread, so the list is locked.
  std::mutex mu;
  std::vector<std::string> late;
  const LateReply tell = [&](const excelResp& r) {
    std::lock_guard lock(mu);
    late.push_back(r.replaced.before.text);
  };
  wb->set("", "B2", 60.0);
  // This write is already under way when its caller gives up. The next one is still queued, and
  // that difference decides what becomes of each.
  EXPECT_EQ(before(ReplaceCell(w.get(), {}, {}, "B2", "70", tell)), "error: 写入 Excel 超时（150ms）");
  EXPECT_EQ(before(ReplaceCell(w.get(), {}, {}, "B3", "80", tell)), "error: 写入 Excel 超时（150ms）");
  eventually([&] { return wb->blockedCalls() == 1 && w->queuedCommands() == 1; });
  wb->unblock();
  // Waits for the worker to get through what was queued before; only then can the cells and the
  // list be checked.
  ASSERT_TRUE(WriteCell(w.get(), {}, "A1", "after").has_value());

  EXPECT_EQ(wb->value("", "B2"), Variant{70.0}) << "the write under way when its caller gave up";
  EXPECT_EQ(wb->value("", "B3"), Variant{Empty{}}) << "the queued one is never started";
  std::lock_guard lock(mu);
  // Only the write to B2 is told, with the 60 it replaced; the write that never started makes no
  // late reply.
  EXPECT_EQ(late, (std::vector<std::string>{"60"}));
}

// Thread set-up fails before a worker exists, so the start itself returns the error and there is
// nothing to close.
TEST(ExcelWorkerStart, AFailedThreadSetUpLeavesNoWorker) {
  class NoApartment : public MemoryAutomation {
   public:
    // The list of programs is empty because set-up fails before one is looked for.
    NoApartment() : MemoryAutomation({}) {}
    Status initThread() override { return std::unexpected(Error("CoInitializeEx 失败", -2147417850)); }
  };
  Result<std::shared_ptr<ExcelWorker>> w =
      StartExcelWorker({.automation = [] { return std::make_unique<NoApartment>(); }});
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message(), "COM初始化失败: CoInitializeEx 失败");
  // The message is wrapped in a new one, but the cause keeps its numeric code for callers that
  // test it.
  EXPECT_EQ(w.error().cause()->code(), -2147417850);
}

TEST(DurationText, PrintsDurationsAsTheMessagesShowThem) {
  EXPECT_EQ(durationText(10s), "10s");
  EXPECT_EQ(durationText(150ms), "150ms");
  // Fractions of a second are kept once the duration reaches seconds: 1500ms is 1.5s.
  EXPECT_EQ(durationText(1500ms), "1.5s");
}

}  // namespace
}  // namespace quorvel
