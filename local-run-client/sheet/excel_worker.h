#pragma once
// The one thread that talks to the spreadsheet program. Other threads hand it
// commands through a bounded queue and wait for the answer with a time-out, so
// that a spreadsheet stuck behind a dialog never blocks them. The thread owns
// the attached application object and every object of the backend.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/automation.h"
#include "sheet/excel_cells.h"
#include "utils/bounded_queue.h"
#include "utils/error.h"

namespace quorvel {

// replaceCell checks the row and reads the cell before writing it, and
// restoreCell checks them before putting the old content back, each as one
// command: nothing else reaches the sheet between the steps, and one reply
// time-out bounds them all.
enum class excelCmdType : int {
  readColumn = 0,
  writeCell = 1,
  replaceCell = 2,
  restoreCell = 3,
  readCells = 4,
  sheetState = 5
};

struct excelResp {
  std::vector<ExcelCell> cells;
  SheetTarget target;                 // readColumn: the sheet read (the active one named, when none was asked)
  std::vector<CellContent> contents;  // readCells: one per address
  Replaced replaced;                  // replaceCell
  RestoreOutcome restore = RestoreOutcome::changed;  // restoreCell
  SheetState state;                                  // sheetState
  bool waitedForBusy = false;                        // the program turned calls away and they were tried again
  std::optional<Error> err;
};

// Told the reply of a command whose caller had given up by the time it
// finished, on the worker thread: a write that landed after all.
using LateReply = std::function<void(const excelResp&)>;

struct excelCmd {
  excelCmdType typ = excelCmdType::readColumn;
  SheetTarget target;
  std::string column;
  int startRow = 0;
  RowCheck check;
  std::string addr;
  std::vector<std::string> addrs;  // readCells
  std::string value;
  std::string expected;  // restoreCell: what the cell must still hold
  // Made by the caller for this one command, with room for exactly one reply,
  // so that the worker never waits for a caller. Closed when the caller gives up.
  std::shared_ptr<BoundedQueue<excelResp>> resp;
  // After this the caller no longer waits: the command is not started, nor tried again.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  LateReply onLate;  // may be empty
};

using AutomationFactory = std::function<std::unique_ptr<automation::Automation>()>;

struct ExcelWorkerOptions {
  // Made on the worker thread, which then owns it.
  AutomationFactory automation = automation::newPlatformAutomation;
  // How long a caller waits for an answer, counted from queueing.
  std::chrono::milliseconds replyTimeout = std::chrono::seconds(10);
  // How long Close waits for the thread to finish.
  std::chrono::milliseconds closeTimeout = std::chrono::seconds(3);
  // The first pause before a call the program turned away is tried again;
  // each further pause doubles, up to a second.
  std::chrono::milliseconds firstBusyPause = std::chrono::milliseconds(50);
};

inline constexpr std::size_t kExcelQueueCapacity = 128;

class ExcelWorker {
 public:
  ExcelWorker(const ExcelWorker&) = delete;
  ExcelWorker& operator=(const ExcelWorker&) = delete;

  // Commands queued and not yet taken by the thread.
  std::size_t queuedCommands() const { return cmdCh.size(); }

 private:
  explicit ExcelWorker(ExcelWorkerOptions options);

  Status send(excelCmd cmd);
  // Sends `cmd` to `w` and waits for its reply; the command's own failure, a
  // missing worker and the time-out are all errors.
  static Result<excelResp> ask(ExcelWorker* w, excelCmd cmd, std::string_view timeoutMessage);
  // `self` is the thread's own copy, which keeps the worker alive until the thread ends.
  static void run(const std::shared_ptr<ExcelWorker>& self, std::promise<Status> started);
  void handle(automation::Automation& automation, automation::DispatchPtr& app, excelCmd& cmd);
  excelResp carryOut(automation::Automation& automation, automation::DispatchPtr& app, const excelCmd& cmd);

  BoundedQueue<excelCmd> cmdCh{kExcelQueueCapacity};
  std::stop_source stopCh;
  std::promise<void> done;
  std::shared_future<void> doneCh = done.get_future().share();
  std::once_flag closeOnce;
  std::shared_mutex mu;  // guards closed
  bool closed = false;
  const ExcelWorkerOptions options;

  friend Result<std::shared_ptr<ExcelWorker>> StartExcelWorker(ExcelWorkerOptions options);
  friend Result<excelResp> ReadColumnOf(ExcelWorker* w, const SheetTarget& target, std::string_view column,
                                        int startRow);
  friend Status WriteCell(ExcelWorker* w, const SheetTarget& target, std::string_view addr, std::string_view value);
  friend Result<std::vector<CellContent>> ReadCells(ExcelWorker* w, const SheetTarget& target,
                                                    std::vector<std::string> addrs);
  friend Result<excelResp> ReplaceCell(ExcelWorker* w, const SheetTarget& target, const RowCheck& check,
                                       std::string_view addr, std::string_view value, LateReply onLate);
  friend Result<excelResp> RestoreCell(ExcelWorker* w, const SheetTarget& target, const RowCheck& check,
                                       std::string_view addr, std::string_view expected, std::string_view previous);
  friend Result<SheetState> CheckSheet(ExcelWorker* w, const SheetTarget& target, std::string_view addr);
  friend void Close(ExcelWorker* w);
};

// A new worker with its own thread, for one run (or one test); Close ends it.
Result<std::shared_ptr<ExcelWorker>> StartExcelWorker(ExcelWorkerOptions options = {});

// Reads a column through the worker; the reply names the sheet read, which is
// the active one when `target` is empty.
Result<excelResp> ReadColumnOf(ExcelWorker* w, const SheetTarget& target, std::string_view column, int startRow);
Result<std::vector<ExcelCell>> ReadColumn(ExcelWorker* w, const SheetTarget& target, std::string_view column,
                                          int startRow);
Status WriteCell(ExcelWorker* w, const SheetTarget& target, std::string_view addr, std::string_view value);
// What each cell holds (an empty text for an empty cell), read in one command.
Result<std::vector<CellContent>> ReadCells(ExcelWorker* w, const SheetTarget& target, std::vector<std::string> addrs);
Result<CellContent> ReadCell(ExcelWorker* w, const SheetTarget& target, std::string_view addr);
// Checks the row, writes the cell and gives what it held before (see
// ReplaceCellValue). `onLate` hears of a write that landed after the caller
// had given up.
Result<excelResp> ReplaceCell(ExcelWorker* w, const SheetTarget& target, const RowCheck& check, std::string_view addr,
                              std::string_view value, LateReply onLate = {});
// Puts `previous` back (see RestoreCellContent).
Result<excelResp> RestoreCell(ExcelWorker* w, const SheetTarget& target, const RowCheck& check, std::string_view addr,
                              std::string_view expected, std::string_view previous);
// What a run's start checks of the target sheet at `addr` (see GetSheetState).
Result<SheetState> CheckSheet(ExcelWorker* w, const SheetTarget& target, std::string_view addr);
// Stops the worker (only the first call acts) and waits a bounded time for it.
void Close(ExcelWorker* w);

// A duration as the messages print it: 10s, 1.5s, 200ms.
std::string durationText(std::chrono::milliseconds d);

}  // namespace quorvel
