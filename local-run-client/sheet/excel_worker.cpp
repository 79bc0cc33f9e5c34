/*
 * Runs spreadsheet commands one at a time on a thread of its own and gives callers a bounded wait
 * for each reply. A public call builds a command, ask adds a reply queue and a deadline, and send
 * puts it on the command queue. The thread takes it in run, handle retries it while the program is
 * busy, and carryOut attaches if needed and makes the sheet calls. The attached application is a
 * local of run, so no lock guards it; the mutex covers only the closed flag. Close refuses new
 * commands, then stops the thread.
 */
#include "sheet/excel_worker.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "sheet/excel_connection.h"
#include "utils/log.h"

namespace quorvel {

// Whole seconds are tested first, so 10000 gives 10s and 0 gives 0s rather than 0ms. 200 gives
// 200ms, and 1500 falls through to the division and gives 1.5s.
std::string durationText(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  if (ms < 1000) return fmt::format("{}ms", ms);
  return fmt::format("{}s", static_cast<double>(ms) / 1000.0);
}

namespace {

// Answers a command that will not be carried out, so that its caller fails at once instead of
// waiting for the time-out.
void answerClosed(excelCmd& cmd) {
  excelResp closed;
  closed.err = Error("Excel 工作线程已关闭");
  cmd.resp->tryPush(std::move(closed));
}

}  // namespace

ExcelWorker::ExcelWorker(ExcelWorkerOptions opts) : options(std::move(opts)) {}

Result<std::shared_ptr<ExcelWorker>> StartExcelWorker(ExcelWorkerOptions options) {
  // The constructor is private and open to this friend only, so std::make_shared could not call
  // it.
  std::shared_ptr<ExcelWorker> worker(new ExcelWorker(std::move(options)));
  std::promise<Status> started;
  std::future<Status> startResult = started.get_future();
  // Detached: a thread stuck in a call into the spreadsheet must not hold up
  // whoever lets go of the worker. It keeps the worker alive until it ends.
  std::thread(ExcelWorker::run, worker, std::move(started)).detach();
  // Waits without a time limit until the thread has initialised its backend or failed to, so a
  // returned worker is ready for commands.
  Status status = startResult.get();
  if (!status) return propagate(status);
  return worker;
}

void ExcelWorker::run(const std::shared_ptr<ExcelWorker>& self, std::promise<Status> started) {
  std::unique_ptr<automation::Automation> automation = self->options.automation();
  if (Status init = automation->initThread(); !init) {
    started.set_value(std::unexpected(Error::wrap(init.error(), "COM初始化失败")));
    // The backend is destroyed before done is set, so whoever waits on done finds it gone. The
    // normal end below keeps the same order.
    automation.reset();
    self->done.set_value();
    return;
  }
  started.set_value({});

  // Starts out null: the first command attaches, so a worker can start before the spreadsheet
  // program does.
  automation::DispatchPtr app;
  // A close asks for the stop and then closes the queue, which ends the wait.
  // The stop is checked before every command, so that a close does not wait
  // for the whole queue to be carried out: what is left hears that it was not.
  while (std::optional<excelCmd> cmd = self->cmdCh.pop()) {
    if (self->stopCh.stop_requested()) {
      // This command has already left the queue, so it is answered here; the loop further down
      // answers those still queued.
      answerClosed(*cmd);
      break;
    }
    self->handle(*automation, app, *cmd);
  }
  while (std::optional<excelCmd> cmd = self->cmdCh.tryPop()) answerClosed(*cmd);
  // The application must go while the thread is still initialised and its backend exists, hence
  // release, uninit, reset, and only then done.
  safeRelease(app);
  automation->uninitThread();
  automation.reset();
  self->done.set_value();
}

void ExcelWorker::handle(automation::Automation& automation, automation::DispatchPtr& app, excelCmd& cmd) {
  using Clock = std::chrono::steady_clock;
  // A caller that has given up hears nothing more, so nothing of its command starts.
  if (cmd.resp->closed() || Clock::now() >= cmd.deadline) return;
  excelResp resp = carryOut(automation, app, cmd);
  // The program turned the call away (a cell being edited, a dialog open):
  // tried again after a growing pause while the caller still waits.
  auto pause = options.firstBusyPause;
  // A pause that would reach the deadline is not begun, and the last busy error becomes the reply.
  // With the default options the pauses run 50, 100, 200, 400, 800 ms and then 1 s each.
  while (resp.err && isBusy(*resp.err) && Clock::now() + pause < cmd.deadline && !stopCh.stop_requested()) {
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::seconds(1));
    resp = carryOut(automation, app, cmd);
    // Set after the call, since each try replaces the whole reply.
    resp.waitedForBusy = true;
  }
  // The reply is copied, not moved, because onLate needs it when the push is refused. A late
  // failure is dropped; only a success is reported.
  if (!cmd.resp->tryPush(resp) && cmd.onLate && !resp.err) cmd.onLate(resp);
}

excelResp ExcelWorker::carryOut(automation::Automation& automation, automation::DispatchPtr& app, const excelCmd& cmd) {
  excelResp resp;
  // Passes a successful result on to its field of the reply, or records the error and leaves that
  // field at its default.
  const auto keep = [&resp]<typename T>(Result<T> result, auto into) {
    if (result) {
      into(std::move(*result));
    } else {
      resp.err = result.error();
    }
  };
  // A failed attach leaves `app` null, so the next command, or the next retry, searches again.
  if (!app) {
    Result<automation::DispatchPtr> attached = AttachToRunningInstance(automation);
    if (!attached) {
      resp.err = attached.error();
      return resp;
    }
    app = std::move(*attached);
  }
  switch (cmd.typ) {
    case excelCmdType::readColumn: {
      Result<SheetTarget> target =
          cmd.target == SheetTarget{} ? activeTarget(app.get()) : Result<SheetTarget>(cmd.target);
      if (!target) {
        resp.err = target.error();
        break;
      }
      // The active sheet is resolved once and the read then uses that target, so the reply names
      // the sheet that was read even if the user switches sheets in between.
      resp.target = std::move(*target);
      keep(GetColumnValues(app.get(), resp.target, cmd.column, cmd.startRow),
           [&](std::vector<ExcelCell> cells) { resp.cells = std::move(cells); });
      break;
    }
    case excelCmdType::writeCell:
      if (Status st = SetCellValue(app.get(), cmd.target, cmd.addr, cmd.value); !st) resp.err = st.error();
      break;
    case excelCmdType::readCells:
      keep(GetCellContents(app.get(), cmd.target, cmd.addrs),
           [&](std::vector<CellContent> contents) { resp.contents = std::move(contents); });
      break;
    case excelCmdType::replaceCell:
      keep(ReplaceCellValue(app.get(), cmd.target, cmd.check, cmd.addr, cmd.value),
           [&](Replaced replaced) { resp.replaced = std::move(replaced); });
      break;
    case excelCmdType::restoreCell:
      keep(RestoreCellContent(app.get(), cmd.target, cmd.check, cmd.addr, cmd.expected, cmd.value),
           [&](RestoreOutcome outcome) { resp.restore = outcome; });
      break;
    case excelCmdType::sheetState:
      keep(GetSheetState(app.get(), cmd.target, cmd.addr), [&](SheetState state) { resp.state = state; });
      break;
  }
  // The program has gone: the next command attaches to whatever runs then.
  if (resp.err && isCOMDisconnected(&*resp.err)) safeRelease(app);
  return resp;
}

Status ExcelWorker::send(excelCmd cmd) {
  // Senders share the lock; Close takes it exclusively, so no push is under way once closed is
  // set. The flag is tested first because a refused push is reported as a full queue.
  std::shared_lock lock(mu);
  if (closed) return fail("Excel 工作线程已关闭");
  if (!cmdCh.tryPush(std::move(cmd))) return fail("Excel 命令队列已满，请确认表格未被弹窗阻塞");
  return {};
}

Result<excelResp> ExcelWorker::ask(ExcelWorker* w, excelCmd cmd, std::string_view timeoutMessage) {
  if (w == nullptr) return fail("ExcelWorker 未初始化");
  // Shared with the command, because the worker may still push to it after this call has given up.
  auto reply = std::make_shared<BoundedQueue<excelResp>>(1);
  cmd.resp = reply;
  cmd.deadline = std::chrono::steady_clock::now() + w->options.replyTimeout;
  if (Status sent = w->send(std::move(cmd)); !sent) return propagate(sent);
  std::optional<excelResp> resp = reply->popFor(w->options.replyTimeout);
  if (!resp) {
    // Closed first: a reply that comes after this goes to the command's onLate.
    reply->close();
    // A reply may have arrived between the end of the wait and the close. It is taken here, so a
    // reply is either returned or refused, never lost in between.
    resp = reply->tryPop();
  }
  if (!resp) return failf("{}（{}）", timeoutMessage, durationText(w->options.replyTimeout));
  if (resp->err) return std::unexpected(*resp->err);
  return std::move(*resp);
}

namespace {

excelCmd cellCommand(excelCmdType typ, const SheetTarget& target, std::string_view addr, std::string_view value = {}) {
  excelCmd cmd;
  cmd.typ = typ;
  cmd.target = target;
  cmd.addr = addr;
  cmd.value = value;
  return cmd;
}

}  // namespace

Result<excelResp> ReadColumnOf(ExcelWorker* w, const SheetTarget& target, std::string_view column, int startRow) {
  excelCmd cmd;
  cmd.typ = excelCmdType::readColumn;
  cmd.target = target;
  cmd.column = column;
  cmd.startRow = startRow;
  return ExcelWorker::ask(w, std::move(cmd), "读取 Excel 超时");
}

Result<std::vector<ExcelCell>> ReadColumn(ExcelWorker* w, const SheetTarget& target, std::string_view column,
                                          int startRow) {
  Result<excelResp> resp = ReadColumnOf(w, target, column, startRow);
  if (!resp) return propagate(resp);
  return std::move(resp->cells);
}

Status WriteCell(ExcelWorker* w, const SheetTarget& target, std::string_view addr, std::string_view value) {
  Result<excelResp> resp =
      ExcelWorker::ask(w, cellCommand(excelCmdType::writeCell, target, addr, value), "写入 Excel 超时");
  if (!resp) return propagate(resp);
  return {};
}

Result<std::vector<CellContent>> ReadCells(ExcelWorker* w, const SheetTarget& target, std::vector<std::string> addrs) {
  excelCmd cmd;
  cmd.typ = excelCmdType::readCells;
  cmd.target = target;
  cmd.addrs = std::move(addrs);
  Result<excelResp> resp = ExcelWorker::ask(w, std::move(cmd), "读取 Excel 超时");
  if (!resp) return propagate(resp);
  return std::move(resp->contents);
}

Result<CellContent> ReadCell(ExcelWorker* w, const SheetTarget& target, std::string_view addr) {
  Result<std::vector<CellContent>> contents = ReadCells(w, target, {std::string(addr)});
  if (!contents) return propagate(contents);
  // One address was asked for, so a successful read holds exactly one entry.
  return std::move(contents->front());
}

// A time-out here does not prove the cell unchanged, as the write may already be running; onLate
// is how the caller learns that it succeeded.
Result<excelResp> ReplaceCell(ExcelWorker* w, const SheetTarget& target, const RowCheck& check, std::string_view addr,
                              std::string_view value, LateReply onLate) {
  excelCmd cmd = cellCommand(excelCmdType::replaceCell, target, addr, value);
  cmd.check = check;
  cmd.onLate = std::move(onLate);
  return ExcelWorker::ask(w, std::move(cmd), "写入 Excel 超时");
}

Result<excelResp> RestoreCell(ExcelWorker* w, const SheetTarget& target, const RowCheck& check, std::string_view addr,
                              std::string_view expected, std::string_view previous) {
  // The old content travels as the value to write. To undo a change from 80 to 95, `expected` is
  // 95 and `previous` is 80.
  excelCmd cmd = cellCommand(excelCmdType::restoreCell, target, addr, previous);
  cmd.check = check;
  cmd.expected = expected;
  return ExcelWorker::ask(w, std::move(cmd), "写入 Excel 超时");
}

Result<SheetState> CheckSheet(ExcelWorker* w, const SheetTarget& target, std::string_view addr) {
  Result<excelResp> resp = ExcelWorker::ask(w, cellCommand(excelCmdType::sheetState, target, addr), "读取 Excel 超时");
  if (!resp) return propagate(resp);
  return resp->state;
}

void Close(ExcelWorker* w) {
  if (w == nullptr) return;
  // Other callers that arrive meanwhile block until the first has finished its wait.
  std::call_once(w->closeOnce, [w] {
    {
      std::unique_lock lock(w->mu);
      w->closed = true;
    }
    // The stop comes before the queue closes; the other way round, the thread could take and carry
    // out another queued command before seeing it.
    w->stopCh.request_stop();
    w->cmdCh.close();
    // Giving up is possible because the thread is detached and holds its own reference to the
    // worker, so it can finish later.
    if (w->doneCh.wait_for(w->options.closeTimeout) == std::future_status::timeout) {
      log::trace("Excel worker 停止超时，跳过等待");
    }
  });
}

}  // namespace quorvel
