// Reading a 500-row name column from a real, headless Calc: cell by cell
// through the worker (as the roster is read), against one bulk read of the
// same range over UNO, which shows the price of the per-cell reads. And one
// cell write through the worker into the run's named sheet: plain, with the
// read of what the cell held before, and with that read plus the check of the
// row's name cell (as every write of a run now does), which shows each step's price.

#include <benchmark/benchmark.h>

#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/table/XCellRange.hpp>

#include "libreoffice/calc_instance.h"
#include "platform/automation/libreoffice_linux.h"
#include "platform/automation/libreoffice_uno.h"
#include "sheet/excel_worker.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "utils/white_space.h"

namespace quorvel {
namespace {

namespace css = com::sun::star;
constexpr int kRows = 500;

struct Calc {
  Calc() {
    std::filesystem::create_directories(root / "tmp");
    testing::writeText(root / "class.fods", testing::classSheetXml(kRows - 10));
    instance.start(root / "class.fods");
  }
  testing::TempDir root;
  testing::ScopedEnv tmp{"TMPDIR", (root / "tmp").string()};
  testing::CalcInstance instance{root.path()};
};

Calc& calc() {
  static Calc c;
  return c;
}

void BM_ReadColumnCellByCell(benchmark::State& state) {
  const std::string url = calc().instance.profileUrl();
  Result<std::shared_ptr<ExcelWorker>> worker =
      StartExcelWorker({.automation = [url] { return automation::newLibreOfficeAutomation({.userInstallation = url}); },
                        .replyTimeout = std::chrono::seconds(60)});
  if (!worker) {
    state.SkipWithError(worker.error().message().c_str());
    return;
  }
  (void)ReadColumn(worker->get(), {}, "A", 1);  // attach outside the measurement
  std::size_t cells = 0;
  for (auto _ : state) {
    Result<std::vector<ExcelCell>> read = ReadColumn(worker->get(), {}, "A", 1);
    if (!read) {
      state.SkipWithError(read.error().message().c_str());
      break;
    }
    cells = read->size();
  }
  Close(worker->get());
  state.counters["cells"] = static_cast<double>(cells);
}

// The same range in one call. It loses detail the roster needs (blank cells
// and truth values come back as text and numbers, error values as nothing).
void BM_ReadColumnBulk(benchmark::State& state) {
  Result<std::shared_ptr<automation::uno::Connection>> c = automation::uno::connect(calc().instance.fixturePipe());
  if (!c) {
    state.SkipWithError(c.error().message().c_str());
    return;
  }
  css::uno::Reference<css::frame::XModel> model((*c)->desktop->getCurrentComponent(), css::uno::UNO_QUERY_THROW);
  css::uno::Reference<css::sheet::XSpreadsheetView> view(model->getCurrentController(), css::uno::UNO_QUERY_THROW);
  css::uno::Reference<css::table::XCellRange> sheet(view->getActiveSheet(), css::uno::UNO_QUERY_THROW);
  css::uno::Reference<css::sheet::XCellRangeData> range(
      sheet->getCellRangeByName(automation::uno::ustr(fmt::format("A1:A{}", kRows))), css::uno::UNO_QUERY_THROW);
  std::size_t rows = 0;
  for (auto _ : state) rows = static_cast<std::size_t>(range->getDataArray().getLength());
  state.counters["cells"] = static_cast<double>(rows);
}

// A worker attached to the test's Calc, or the reason there is none.
Result<std::shared_ptr<ExcelWorker>> attachedWorker() {
  const std::string url = calc().instance.profileUrl();
  Result<std::shared_ptr<ExcelWorker>> worker =
      StartExcelWorker({.automation = [url] { return automation::newLibreOfficeAutomation({.userInstallation = url}); },
                        .replyTimeout = std::chrono::seconds(60)});
  if (worker) (void)ReadColumn(worker->get(), {}, "A", 1);  // attach outside the measurement
  return worker;
}

// An attached worker and the sheet a run is bound to (the active one, named);
// none when the benchmark was skipped.
struct BoundWorker {
  std::shared_ptr<ExcelWorker> worker;
  SheetTarget target;
  ~BoundWorker() { Close(worker.get()); }
};

std::optional<BoundWorker> boundWorker(benchmark::State& state) {
  Result<std::shared_ptr<ExcelWorker>> worker = attachedWorker();
  if (!worker) {
    state.SkipWithError(worker.error().message().c_str());
    return std::nullopt;
  }
  Result<excelResp> read = ReadColumnOf(worker->get(), {}, "A", 1);
  return std::optional<BoundWorker>(std::in_place, *worker, read ? read->target : SheetTarget{});
}

// The baseline: the write alone.
void BM_WriteCell(benchmark::State& state) {
  std::optional<BoundWorker> bound = boundWorker(state);
  if (!bound) return;
  int i = 0;
  for (auto _ : state) {
    if (Status st = WriteCell(bound->worker.get(), bound->target, "C5", std::to_string(60 + i++ % 40)); !st) {
      state.SkipWithError(st.error().message().c_str());
      break;
    }
  }
}

// The write with what the cell held read first, in the same command; with
// the argument 1, the row's name cell is checked as well, as a run does.
void BM_ReplaceCell(benchmark::State& state) {
  std::optional<BoundWorker> bound = boundWorker(state);
  if (!bound) return;
  ExcelWorker* worker = bound->worker.get();
  RowCheck check;
  if (state.range(0) == 1)
    check = {"A5", cleanName(ReadCell(worker, bound->target, "A5").value_or(CellContent{}).text)};
  int i = 0;
  for (auto _ : state) {
    Result<excelResp> previous = ReplaceCell(worker, bound->target, check, "C5", std::to_string(60 + i++ % 40));
    if (!previous || previous->replaced.rowMoved) {
      state.SkipWithError(previous ? "row check failed" : previous.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(previous->replaced.before.text.size());
  }
}

// The read the page asks for before each write: the target cell and the cell
// beside the name. Argument 1: both in one command, as a run reads them;
// 0: one command each, which shows the price of the second command.
void BM_ReadBeforeWrite(benchmark::State& state) {
  std::optional<BoundWorker> bound = boundWorker(state);
  if (!bound) return;
  ExcelWorker* worker = bound->worker.get();
  for (auto _ : state) {
    const bool oneCommand = state.range(0) == 1;
    Result<std::vector<CellContent>> read = ReadCells(
        worker, bound->target, oneCommand ? std::vector<std::string>{"C5", "B5"} : std::vector<std::string>{"C5"});
    if (read && !oneCommand) read = ReadCells(worker, bound->target, {"B5"});
    if (!read) {
      state.SkipWithError(read.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(read->size());
  }
}

BENCHMARK(BM_WriteCell)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplaceCell)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadBeforeWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadColumnBulk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadColumnCellByCell)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
