// From a value in its cell to the first sample of the "written" cue leaving
// for the audio device (goal: under 50 ms). The capture task writes into the
// in-memory spreadsheet behind the real worker; the cue plays through the
// real output on SDL's disk driver (into /dev/null), whose device takes a
// buffer of 512 samples (23 ms) at a time, as a sound card does. Not a Google
// Benchmark: it prints the spread of 50 writes.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "capture/capture_task.h"
#include "feedback/sound_feedback.h"
#include "platform/automation/memory.h"
#include "sheet/bound_sheet.h"
#include "sheet/excel_worker.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWrites = 50;

class DropEvents : public EventSink {
 public:
  void emit(std::string_view, const json::Value&) override {}
};

int run() {
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  Result<std::unique_ptr<SoundOutput>> output = SoundOutput::open();
  if (!output) {
    fmt::print(stderr, "no sound output: {}\n", output.error().message());
    return 1;
  }
  auto feedback =
      std::make_shared<SoundFeedback>(FeedbackChoice{.cues = true, .readBack = false}, output->get(), nullptr);

  const auto wb = automation::MemoryWorkbook::create();
  Result<std::shared_ptr<ExcelWorker>> worker = StartExcelWorker(ExcelWorkerOptions{.automation = [wb] {
    return std::make_unique<automation::MemoryAutomation>(std::vector<automation::MemoryProgram>{{"Excel", wb, {}}});
  }});
  if (!worker) {
    fmt::print(stderr, "no worker: {}\n", worker.error().message());
    return 1;
  }
  const names::RosterEntry student{"张三", 2, "第 2 行"};
  wb->set("", "A2", student.Name);
  captureParams p;
  p.names = {student.Name};
  p.rowsByName[student.Name] = {student};
  p.rosterByRow[student.Row] = student;
  p.inputMode = EntryMode::Score;
  p.targetCol = std::string("C");  // not the bare literal: GCC 12 warns falsely (-Wrestrict) on it here
  DropEvents events;
  p.events = &events;
  p.sheet = std::make_shared<BoundSheet>(*worker, SheetTarget{"Book1", "Sheet1"}, BoundSheetColumns{"A", "C", 2},
                                         p.rosterByRow);
  p.feedback = feedback;

  std::mutex mu;
  std::condition_variable cv;
  Clock::time_point written, started;
  bool cueStarted = false;
  p.onMoment = [&](UtteranceMoment m) {
    if (m != UtteranceMoment::Written) return;
    std::lock_guard lock(mu);
    written = Clock::now();
  };
  std::shared_ptr<CaptureTask> task = startCaptureTask(std::move(p));

  std::vector<double> ms;
  for (int i = 0; i < kWrites; ++i) {
    {
      std::lock_guard lock(mu);
      cueStarted = false;
    }
    feedback->onNextCueStarted([&] {
      std::lock_guard lock(mu);
      started = Clock::now();
      cueStarted = true;
      cv.notify_all();
    });
    if (!pushExcelWrite(*task, 2, std::to_string(60 + i))) return 1;
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(2), [&] { return cueStarted; })) {
      fmt::print(stderr, "the cue of write {} never started\n", i);
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(started - written).count());
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(37));  // out of step with the device's period
  }
  stopCaptureTask(*task);
  std::ranges::sort(ms);
  fmt::print(
      "value in its cell -> first sample of the cue, {} writes: median {:.1f} ms, p95 {:.1f} ms, max {:.1f} ms "
      "(goal: under 50 ms)\n",
      kWrites, ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
  return 0;
}

}  // namespace
}  // namespace quorvel

int main() { return quorvel::run(); }
