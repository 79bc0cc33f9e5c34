#include "sheet/excel_worker.h"

#include <thread>

#include <fmt/format.h>

#include "sheet/excel_connection.h"

namespace quorvel {

namespace {

std::mutex currentMu;  // guards current
std::shared_ptr<ExcelWorker> current;

}  // namespace

std::string durationText(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  if (ms < 1000) return fmt::format("{}ms", ms);
  return fmt::format("{}s", static_cast<double>(ms) / 1000.0);
}

ExcelWorker::ExcelWorker(ExcelWorkerOptions opts) : options(std::move(opts)) {}

Result<std::shared_ptr<ExcelWorker>> StartExcelWorker(ExcelWorkerOptions options) {
  std::lock_guard lock(currentMu);
  if (current) return current;
  std::shared_ptr<ExcelWorker> worker(new ExcelWorker(std::move(options)));
  std::promise<Status> started;
  std::future<Status> startResult = started.get_future();
  // Detached: a thread stuck in a call into the spreadsheet must not hold up
  // whoever lets go of the worker. It keeps the worker alive until it ends.
  std::thread(ExcelWorker::run, worker, std::move(started)).detach();
  Status status = startResult.get();
  if (!status) return std::unexpected(status.error());
  current = worker;
  return worker;
}

std::shared_ptr<ExcelWorker> LoadExcelWorker() {
  std::lock_guard lock(currentMu);
  return current;
}

void ExcelWorker::run(std::shared_ptr<ExcelWorker> self, std::promise<Status> started) {
  std::unique_ptr<automation::Automation> automation = self->options.automation();
  if (Status init = automation->initThread(); !init) {
    started.set_value(std::unexpected(Error::wrap(init.error(), "COM初始化失败: {}", init.error())));
    automation.reset();
    self->done.set_value();
    return;
  }
  started.set_value({});

  automation::DispatchPtr app;
  const std::stop_token stop = self->stopCh.get_token();
  // Stop is checked before every command, so that a close does not wait for
  // the whole queue to be carried out.
  while (!stop.stop_requested()) {
    std::optional<excelCmd> cmd = self->cmdCh.pop(stop);
    if (!cmd) break;
    self->handle(*automation, app, *cmd);
  }
  while (std::optional<excelCmd> cmd = self->cmdCh.tryPop()) {
    excelResp closed;
    closed.err = Error("Excel 工作线程已关闭");
    cmd->resp->tryPush(std::move(closed));
  }
  safeRelease(app);
  automation->uninitThread();
  automation.reset();
  self->done.set_value();
}

void ExcelWorker::handle(automation::Automation& automation, automation::DispatchPtr& app, excelCmd& cmd) {
  excelResp resp;
  const auto keepText = [&resp](Result<std::string> text) {
    if (text) {
      resp.text = std::move(*text);
    } else {
      resp.err = text.error();
    }
  };
  if (!app) {
    Result<automation::DispatchPtr> attached = AttachToRunningInstance(automation);
    if (!attached) {
      resp.err = attached.error();
      cmd.resp->tryPush(std::move(resp));
      return;
    }
    app = std::move(*attached);
  }
  switch (cmd.typ) {
    case excelCmdType::readColumn: {
      Result<std::vector<ExcelCell>> cells = GetColumnValues(app.get(), cmd.sheet, cmd.column, cmd.startRow);
      if (cells) {
        resp.cells = std::move(*cells);
      } else {
        resp.err = cells.error();
      }
      break;
    }
    case excelCmdType::writeCell:
      if (Status st = SetCellValue(app.get(), cmd.sheet, cmd.addr, cmd.value); !st) resp.err = st.error();
      break;
    case excelCmdType::readCell:
      keepText(GetCellText(app.get(), cmd.sheet, cmd.addr));
      break;
    case excelCmdType::replaceCell:
      keepText(ReplaceCellValue(app.get(), cmd.sheet, cmd.addr, cmd.value));
      break;
    case excelCmdType::restoreCell: {
      Result<std::string> now = GetCellText(app.get(), cmd.sheet, cmd.addr);
      if (!now) {
        resp.err = now.error();
        break;
      }
      if (!sameCellText(*now, cmd.expected)) break;
      if (Status st = SetCellValue(app.get(), cmd.sheet, cmd.addr, cmd.value); !st) {
        resp.err = st.error();
      } else {
        resp.restored = true;
      }
      break;
    }
  }
  // The program has gone: the next command attaches to whatever runs then.
  if (resp.err && isCOMDisconnected(&*resp.err)) safeRelease(app);
  cmd.resp->tryPush(std::move(resp));
}

Status ExcelWorker::send(excelCmd cmd) {
  std::shared_lock lock(mu);
  if (closed) return fail("Excel 工作线程已关闭");
  if (!cmdCh.tryPush(std::move(cmd))) return fail("Excel 命令队列已满，请确认表格未被弹窗阻塞");
  return {};
}

Result<excelResp> ExcelWorker::ask(ExcelWorker* w, excelCmd cmd, std::string_view timeoutMessage) {
  if (w == nullptr) return fail("ExcelWorker 未初始化");
  auto reply = std::make_shared<BoundedQueue<excelResp>>(1);
  cmd.resp = reply;
  if (Status sent = w->send(std::move(cmd)); !sent) return std::unexpected(sent.error());
  std::optional<excelResp> resp = reply->popFor(w->options.replyTimeout);
  if (!resp) return failf("{}（{}）", timeoutMessage, durationText(w->options.replyTimeout));
  if (resp->err) return std::unexpected(*resp->err);
  return std::move(*resp);
}

namespace {

excelCmd cellCommand(excelCmdType typ, std::string_view sheet, std::string_view addr, std::string_view value = {}) {
  excelCmd cmd;
  cmd.typ = typ;
  cmd.sheet = sheet;
  cmd.addr = addr;
  cmd.value = value;
  return cmd;
}

}  // namespace

Result<std::vector<ExcelCell>> ReadColumn(ExcelWorker* w, std::string_view sheet, std::string_view column,
                                          int startRow) {
  excelCmd cmd;
  cmd.typ = excelCmdType::readColumn;
  cmd.sheet = sheet;
  cmd.column = column;
  cmd.startRow = startRow;
  Result<excelResp> resp = ExcelWorker::ask(w, std::move(cmd), "读取 Excel 超时");
  if (!resp) return std::unexpected(resp.error());
  return std::move(resp->cells);
}

Status WriteCell(ExcelWorker* w, std::string_view sheet, std::string_view addr, std::string_view value) {
  Result<excelResp> resp =
      ExcelWorker::ask(w, cellCommand(excelCmdType::writeCell, sheet, addr, value), "写入 Excel 超时");
  if (!resp) return std::unexpected(resp.error());
  return {};
}

Result<std::string> ReadCell(ExcelWorker* w, std::string_view sheet, std::string_view addr) {
  Result<excelResp> resp = ExcelWorker::ask(w, cellCommand(excelCmdType::readCell, sheet, addr), "读取 Excel 超时");
  if (!resp) return std::unexpected(resp.error());
  return std::move(resp->text);
}

Result<std::string> ReplaceCell(ExcelWorker* w, std::string_view sheet, std::string_view addr,
                                std::string_view value) {
  Result<excelResp> resp =
      ExcelWorker::ask(w, cellCommand(excelCmdType::replaceCell, sheet, addr, value), "写入 Excel 超时");
  if (!resp) return std::unexpected(resp.error());
  return std::move(resp->text);
}

Result<bool> RestoreCell(ExcelWorker* w, std::string_view sheet, std::string_view addr, std::string_view expected,
                         std::string_view previous) {
  excelCmd cmd = cellCommand(excelCmdType::restoreCell, sheet, addr, previous);
  cmd.expected = expected;
  Result<excelResp> resp = ExcelWorker::ask(w, std::move(cmd), "写入 Excel 超时");
  if (!resp) return std::unexpected(resp.error());
  return resp->restored;
}

void Close(ExcelWorker* w) {
  if (w == nullptr) return;
  std::call_once(w->closeOnce, [w] {
    {
      std::unique_lock lock(w->mu);
      w->closed = true;
    }
    w->stopCh.request_stop();
    if (w->doneCh.wait_for(w->options.closeTimeout) == std::future_status::timeout) {
      fmt::print("Excel worker 停止超时，跳过等待\n");
      std::fflush(stdout);
    }
    std::lock_guard lock(currentMu);
    if (current.get() == w) current.reset();
  });
}

}  // namespace quorvel
