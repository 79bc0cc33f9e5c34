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

enum class excelCmdType : int { readColumn = 0, writeCell = 1 };

struct excelResp {
  std::vector<ExcelCell> cells;
  std::optional<Error> err;
};

struct excelCmd {
  excelCmdType typ = excelCmdType::readColumn;
  std::string sheet;
  std::string column;
  int startRow = 0;
  std::string addr;
  std::string value;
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
  Result<excelResp> ask(excelCmd cmd, std::string_view timeoutMessage);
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
// Stops the worker (only the first call acts) and waits a bounded time for it.
void Close(ExcelWorker* w);

// A duration as the messages print it: 10s, 1.5s, 200ms.
std::string durationText(std::chrono::milliseconds d);

}  // namespace quorvel
