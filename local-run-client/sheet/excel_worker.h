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

// replaceCell reads the cell before writing it and restoreCell checks the cell
// before putting a text back, each as one command: nothing else reaches the
// sheet between the two steps, and one reply time-out bounds both.
enum class excelCmdType : int { readColumn = 0, writeCell = 1, replaceCell = 2, restoreCell = 3, readCell = 4 };

struct excelResp {
  std::vector<ExcelCell> cells;
  std::string text;       // replaceCell: the text the cell held before; readCell: its text
  bool restored = false;  // restoreCell: the cell still held `expected` and was put back
  std::optional<Error> err;
};

struct excelCmd {
  excelCmdType typ = excelCmdType::readColumn;
  std::string sheet;
  std::string column;
  int startRow = 0;
  std::string addr;
  std::string value;
  std::string expected;  // restoreCell: what the cell must still hold
  // Made by the caller for this one command, with room for exactly one reply,
  // so that the worker never waits for a caller.
  std::shared_ptr<BoundedQueue<excelResp>> resp;
};

using AutomationFactory = std::function<std::unique_ptr<automation::Automation>()>;

struct ExcelWorkerOptions {
  // Made on the worker thread, which then owns it.
  AutomationFactory automation = automation::newPlatformAutomation;
  // How long a caller waits for an answer, counted from queueing.
  std::chrono::milliseconds replyTimeout = std::chrono::seconds(10);
  // How long Close waits for the thread to finish.
  std::chrono::milliseconds closeTimeout = std::chrono::seconds(3);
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
  static void run(std::shared_ptr<ExcelWorker> self, std::promise<Status> started);
  void handle(automation::Automation& automation, automation::DispatchPtr& app, excelCmd& cmd);

  BoundedQueue<excelCmd> cmdCh{kExcelQueueCapacity};
  std::stop_source stopCh;
  std::promise<void> done;
  std::shared_future<void> doneCh = done.get_future().share();
  std::once_flag closeOnce;
  std::shared_mutex mu;  // guards closed
  bool closed = false;
  const ExcelWorkerOptions options;

  friend Result<std::shared_ptr<ExcelWorker>> StartExcelWorker(ExcelWorkerOptions options);
  friend Result<std::vector<ExcelCell>> ReadColumn(ExcelWorker* w, std::string_view sheet, std::string_view column,
                                                   int startRow);
  friend Status WriteCell(ExcelWorker* w, std::string_view sheet, std::string_view addr, std::string_view value);
  friend Result<std::string> ReadCell(ExcelWorker* w, std::string_view sheet, std::string_view addr);
  friend Result<std::string> ReplaceCell(ExcelWorker* w, std::string_view sheet, std::string_view addr,
                                         std::string_view value);
  friend Result<bool> RestoreCell(ExcelWorker* w, std::string_view sheet, std::string_view addr,
                                  std::string_view expected, std::string_view previous);
  friend void Close(ExcelWorker* w);
};

// The current worker, started when there is none. At most one runs per process.
Result<std::shared_ptr<ExcelWorker>> StartExcelWorker(ExcelWorkerOptions options = {});
// The current worker, or null.
std::shared_ptr<ExcelWorker> LoadExcelWorker();

// Reads a column through the worker (an empty sheet name means the active sheet).
Result<std::vector<ExcelCell>> ReadColumn(ExcelWorker* w, std::string_view sheet, std::string_view column,
                                          int startRow);
Status WriteCell(ExcelWorker* w, std::string_view sheet, std::string_view addr, std::string_view value);
// The cell's text (empty for an empty cell).
Result<std::string> ReadCell(ExcelWorker* w, std::string_view sheet, std::string_view addr);
// Writes the cell and gives the text it held before (empty for an empty cell).
// Fails without writing when that text cannot be read.
Result<std::string> ReplaceCell(ExcelWorker* w, std::string_view sheet, std::string_view addr, std::string_view value);
// Puts `previous` back into the cell when it still holds `expected` (as typed,
// see sameCellText); false, and the cell left alone, when it holds anything else.
Result<bool> RestoreCell(ExcelWorker* w, std::string_view sheet, std::string_view addr, std::string_view expected,
                         std::string_view previous);
// Stops the worker (only the first call acts) and waits a bounded time for it.
void Close(ExcelWorker* w);

// A duration as the messages print it: 10s, 1.5s, 200ms.
std::string durationText(std::chrono::milliseconds d);

}  // namespace quorvel
