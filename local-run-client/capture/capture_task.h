#pragma once
// The capture task: what runs between the start and the stop of a capture run.
// Its recognition thread pulls audio from the source, feeds the detector in
// fixed blocks, recognises each finished utterance and finds the roster
// records in it. Its cell-writer thread decides, one record at a time and in
// the order spoken, whether a value goes into its cell or waits for the
// teacher's answer, and writes it. The page only shows what the run decided.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "capture/audio_source.h"
#include "capture/run_feedback.h"
#include "capture/run_questions.h"
#include "capture/run_sheet.h"
#include "capture/segment_recognizer.h"
#include "capture/voice_detector.h"
#include "capture/write_journal.h"
#include "core/events.h"
#include "names/entry_mode.h"
#include "names/processor.h"
#include "names/roster.h"
#include "utils/bounded_queue.h"
#include "utils/error.h"

namespace quorvel {

inline constexpr std::size_t kReadBytes = 3200;   // 100 ms asked of the source per poll
inline constexpr std::size_t kBlockBytes = 1024;  // one detector block: 512 samples
inline constexpr std::size_t kRingBytes = 6400;   // the last 200 ms, put before each utterance
inline constexpr std::size_t kWriteQueueCapacity = 100;
inline constexpr std::chrono::milliseconds kEmptyReadSleep{8};
inline constexpr std::chrono::seconds kWriteQueueWait{2};
// How long a stop keeps writing what is still queued before it reports the
// rest as not written. Each write is bounded by the cell writer itself.
inline constexpr std::chrono::seconds kStopWriteBudget{10};

// int16 -> float: x * 1/32768, exact in single precision.
inline constexpr float kSampleScale = 3.0517578125e-05f;

// Little-endian 16-bit samples as floats in [-1, 1).
void pcm16ToFloats(std::span<const std::uint8_t> bytes, std::vector<float>& out);

// One step of the cell writer, in the order asked.
struct excelWriteReq {
  enum class Kind {
    Write,       // `value` goes into `row`'s cell
    WriteOrAsk,  // the same, unless the cell holds something else: then the teacher is asked
    Choose,      // `record` could mean several rows: the teacher is asked which
    Undo,        // takes back the last write
  };
  Kind kind = Kind::Write;
  std::int64_t row = 0;
  std::string value{};        // as typed into the cell
  names::asrRecord record{};  // Choose
  // A score said, checked against the run's full mark before it is written.
  std::optional<double> score{};
};

// Where one utterance is on its way from the detector to the sheet. A run
// reports each moment as it passes, for measuring that way.
enum class UtteranceMoment {
  Detected,    // the detector has closed the utterance
  Recognised,  // its text is known
  Matched,     // its roster records are known
  WriteAsked,  // a value to write has been queued
  Written,     // that value is in its cell
};
using UtteranceClock = std::function<void(UtteranceMoment)>;

// Keeps one journal entry outside the run (the journal file); may fail.
using JournalKeeper = std::function<Status(const JournalEntry&)>;

using RowsByName = std::unordered_map<std::string, std::vector<names::RosterEntry>>;
using RosterByRow = names::RosterByRow;

struct captureParams {
  std::vector<std::string> names;  // sheet order, repeats kept
  RowsByName rowsByName;
  RosterByRow rosterByRow;
  // Roster rows whose target cell held a value when the run started: they
  // count as entered, so that a paused lesson goes on where it stopped.
  std::set<std::int64_t> filledAtStart;
  std::shared_ptr<AudioSource> audioCapture;
  VoiceDetector* vad = nullptr;
  SegmentRecognizer* recognizer = nullptr;
  EntryMode inputMode = EntryMode::Score;
  std::string symbol;         // what symbol mode writes
  bool symbolAsText = false;  // written as the text it is, never as the number it looks like
  // A score above it is asked about; 满分 said writes it. The teacher may raise it during the run.
  double fullMark = 100;
  std::vector<std::string> absenceWords;  // said instead of a score, written as text
  // Whether a value that would replace another one waits for the teacher.
  bool askBeforeOverwrite = true;
  std::string targetCol;  // as configured
  // Where the values go; empty when no spreadsheet is connected. The task
  // closes it when it ends.
  std::shared_ptr<RunSheet> sheet;
  JournalKeeper keepJournal;  // may be empty
  // Where the task's events and log lines go; outlives the task.
  EventSink* events = nullptr;
  std::chrono::milliseconds stopWriteBudget = kStopWriteBudget;
  // Told each moment as it passes, on the task's threads; may be empty.
  UtteranceClock onMoment;
  // What the teacher hears of the run; may be null.
  std::shared_ptr<RunFeedback> feedback;
  // Told, on the task's threads and with none of its locks held, whenever
  // what a page shows of the run changed: the questions, the count, undo.
  std::function<void()> onStateChange;
  // Told once when the run's sheet is gone and nothing more can be written:
  // the owner stops the run (not from this thread, which the stop waits for).
  std::function<void()> onSheetGone;
};

class CaptureTask : public std::enable_shared_from_this<CaptureTask> {
 public:
  ~CaptureTask();
  CaptureTask(const CaptureTask&) = delete;
  CaptureTask& operator=(const CaptureTask&) = delete;

  const RowsByName& rowsByName() const { return params_.rowsByName; }
  const RosterByRow& rosterByRow() const { return params_.rosterByRow; }
  // The address of `row`'s cell in the run's target column ("C5").
  std::string cellAddress(std::int64_t row) const;
  // Where the run's values go ("成绩.xlsx › 初一(3)班"); empty without a spreadsheet.
  std::string writesTo() const;
  // True once the recognition thread has ended (stopped, or no source).
  bool recognitionEnded() const { return recognitionEnded_.load(); }

  // Every write and undo of this run so far, in the order they happened.
  std::vector<JournalEntry> journal() const;
  // Who of the roster has a value in the target cell: held at the start or
  // written in this run, and not undone back to an empty cell.
  EntryProgress progress() const;
  // Puts back what the most recent write not yet undone replaced, and gives
  // the undo's own entry. Refused, naming the cell, when the cell no longer
  // holds what was written; that write is then left to the teacher and the
  // next undo goes to the one before.
  Result<JournalEntry> undoLastWrite();
  // Whether a write of this run can still be taken back.
  bool canUndo() const;

  // The questions waiting for the teacher, oldest first.
  std::vector<Question> questions() const { return questions_.all(); }
  // Answers question `id`: `choice` 1 to n picks that choice, 0 skips.
  // Refused, with the reason, when it was answered already, the run has
  // stopped, or there is no such choice.
  Status answer(std::uint64_t id, int choice);

 private:
  explicit CaptureTask(captureParams params);

  void recognize(const std::stop_token& stop);
  void handleUtterance(names::AsrResultProcessor& processor, const SpeechSegment& segment,
                       std::span<const float> ringSnapshot);
  void writeCells();
  void writeOne(const excelWriteReq& req);
  void writeValue(std::int64_t row, const std::string& value);
  void writeOrAsk(const names::RosterEntry& student, const std::string& value, std::optional<double> score);
  void askWhichRow(const names::asrRecord& record, const std::string& value, std::optional<double> score);
  // Puts `q` in the list, with its cue, after logging `line`: once in the
  // list, the question may be answered (and the answer logged) at once.
  void ask(Question q, std::string_view line);
  // What the run writes for `record`, as typed into the cell, and the score to check when one was said.
  std::pair<std::string, std::optional<double>> valueOf(const names::asrRecord& record) const;
  // Queues a step of the cell writer, waiting up to 2 s for room: "写入超时"
  // when none came, "录音任务未启动" when the run stopped meanwhile.
  Status queue(excelWriteReq req);
  bool pastStopBudget() const;
  // Every question still open at the stop: said, and kept in the journal.
  void reportUnanswered();
  // The journal's line of a value that was never written, the answer to `q` missing.
  JournalEntry notWrittenEntry(const Question& q) const;
  void changed() const;
  void recordWrite(std::int64_t row, const std::string& value, const SheetWrite& written, bool late);
  // The roster row's cell holds the value already: said, with the written
  // cue, and nothing to undo or to journal.
  void alreadyThere(std::int64_t row, const std::string& cell, const std::string& held);
  void passed(UtteranceMoment moment) const;
  // Carries out an utterance that is only a command; false when it is none.
  bool obeyCommand(std::string_view text);
  // True when the segment began while the program's own speech could be heard.
  bool overlapsOwnSound(const SpeechSegment& segment) const;
  void noteOwnSound(std::size_t samples);
  void undoByVoice();
  Result<JournalEntry> takeBackLastWrite();
  void keep(const JournalEntry& entry);
  // Notes what the roster row's target cell holds now; journalMu_ held.
  void noteCell(std::int64_t row, std::string_view holds);

  captureParams params_;
  BoundedQueue<excelWriteReq> excelWriteChan{kWriteQueueCapacity};
  std::atomic<std::chrono::steady_clock::time_point> stopWritingAt_{std::chrono::steady_clock::time_point::max()};
  std::atomic<bool> recognitionEnded_{false};
  mutable std::mutex journalMu_;  // guards journal_, undoable_, filled_
  std::vector<JournalEntry> journal_;
  struct Undoable {
    std::size_t index;       // into journal_
    std::int64_t rosterRow;  // the student's row when the roster was read
    SheetWrite write;
  };
  std::vector<Undoable> undoable_;  // writes not undone, oldest first
  std::set<std::int64_t> filled_;   // roster rows whose target cell holds a value, as far as the run knows
  std::mutex undoMu_;               // one undo at a time, across its spreadsheet call
  std::atomic<bool> journalFailed_{false};
  std::atomic<bool> sheetGone_{false};  // the bound sheet is gone: nothing more is written
  std::atomic<bool> toldBusy_{false};   // the teacher was told the program is busy
  RunQuestions questions_;
  std::atomic<double> fullMark_;  // raised by an answer
  // Recognition thread only: samples fed to the detector this run, and the
  // stretches of them during which the program's own sound could be heard.
  std::int64_t fedSamples_ = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> ownSound_;
  std::once_flag stopOnce_;
  std::jthread recognition_;
  std::jthread cellWriter_;

  friend std::shared_ptr<CaptureTask> startCaptureTask(captureParams params);
  friend void stopCaptureTask(CaptureTask& task);
  friend Status pushExcelWrite(CaptureTask& task, std::int64_t row, std::string value);
};

// Starts both threads of a new run.
std::shared_ptr<CaptureTask> startCaptureTask(captureParams params);

// Cancels the run and waits until the recognition thread has ended (an
// utterance being recognised is finished with its events). Then writes what
// is still queued, starting no write after the stop-write budget, and reports
// every request left unwritten and every question left unanswered. Only the
// first call acts.
void stopCaptureTask(CaptureTask& task);

// Queues one write, waiting up to 2 s for room: "写入超时" when none came,
// "录音任务未启动" when the run stopped meanwhile.
Status pushExcelWrite(CaptureTask& task, std::int64_t row, std::string value);

}  // namespace quorvel
