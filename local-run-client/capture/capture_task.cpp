#include "capture/capture_task.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "capture/voice_command.h"
#include "utils/log.h"

namespace quorvel {
namespace {

// Stretches of own speech kept for matching segments against: a segment is
// never longer than the detector's limit, far below this many.
constexpr std::size_t kOwnSoundSpans = 64;

// The records with their field names, for the diagnostic line.
std::string describe(const std::vector<names::asrRecord>& records) {
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    const names::asrRecord& r = records[i];
    if (i > 0) out += ' ';
    out += fmt::format("{{Name:{} Score:{} Row:{} Label:{} Candidates:[", r.Name, r.Score, r.Row, r.Label);
    for (std::size_t j = 0; j < r.Candidates.size(); ++j) {
      const names::RosterEntry& c = r.Candidates[j];
      out += fmt::format("{}{{Name:{} Row:{} Label:{}}}", j > 0 ? " " : "", c.Name, c.Row, c.Label);
    }
    out += "]}";
  }
  return out + "]";
}

}  // namespace

void pcm16ToFloats(std::span<const std::uint8_t> bytes, std::vector<float>& out) {
  out.resize(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                                  static_cast<std::uint16_t>(bytes[2 * i + 1]) << 8);
    out[i] = static_cast<float>(sample) * kSampleScale;
  }
}

CaptureTask::CaptureTask(captureParams params) : params_(std::move(params)), filled_(params_.filledAtStart) {}

CaptureTask::~CaptureTask() { stopCaptureTask(*this); }

std::string CaptureTask::cellAddress(std::int64_t row) const { return fmt::format("{}{}", params_.targetCol, row); }

std::string CaptureTask::writesTo() const {
  return params_.sheet ? fmt::format("{} › {}", params_.sheet->workbook(), params_.sheet->sheet()) : std::string();
}

Result<CellText> CaptureTask::readCell(std::int64_t row) const {
  const auto entry = params_.rosterByRow.find(row);
  if (entry == params_.rosterByRow.end()) return failf("行号 {} 不在本次名单中", row);
  if (!params_.sheet) return fail("没有连接电子表格");
  return params_.sheet->read(entry->second);
}

std::shared_ptr<CaptureTask> startCaptureTask(captureParams params) {
  std::shared_ptr<CaptureTask> task(new CaptureTask(std::move(params)));
  task->cellWriter_ = std::jthread([t = task.get()] { t->writeCells(); });
  task->recognition_ = std::jthread([t = task.get()](std::stop_token stop) { t->recognize(stop); });
  return task;
}

void stopCaptureTask(CaptureTask& task) {
  std::call_once(task.stopOnce_, [&task] {
    log::trace("正在停止采集任务");
    task.recognition_.request_stop();
    if (task.recognition_.joinable()) task.recognition_.join();
    log::trace("采集任务已停止完成");
    // What the page queued before the stop is still written, within a budget.
    task.stopWritingAt_.store(std::chrono::steady_clock::now() + task.params_.stopWriteBudget);
    task.excelWriteChan.close();
    if (task.cellWriter_.joinable()) task.cellWriter_.join();
    if (task.params_.sheet) task.params_.sheet->close();
  });
}

Status pushExcelWrite(CaptureTask& task, std::int64_t row, std::string value) {
  task.passed(UtteranceMoment::WriteAsked);
  if (task.excelWriteChan.pushFor(excelWriteReq{row, std::move(value)}, kWriteQueueWait)) return {};
  if (task.excelWriteChan.closed()) return fail("录音任务未启动");
  return fail("写入超时");
}

void CaptureTask::recognize(std::stop_token stop) {
  struct MarkEnded {
    std::atomic<bool>& ended;
    ~MarkEnded() { ended.store(true); }
  } markEnded{recognitionEnded_};

  EventSink& events = *params_.events;
  names::AsrResultProcessor processor = names::NewAsrResultProcessor(params_.names);
  emitLog(events, "本地语音识别已启动", "info");

  std::vector<std::uint8_t> pending;
  std::array<std::uint8_t, kRingBytes> ring{};  // zero: audio not yet seen
  std::size_t ringPos = 0;
  std::array<std::uint8_t, kRingBytes> ringInOrder{};
  std::vector<float> block;
  std::vector<float> snapshot;

  while (true) {
    if (stop.stop_requested()) {
      log::trace("采集任务已停止");
      return;
    }
    if (!params_.audioCapture) {
      log::trace("音频采集为空，停止任务");
      return;
    }
    std::vector<std::uint8_t> bytes = params_.audioCapture->Read(kReadBytes);
    if (bytes.empty()) {
      std::this_thread::sleep_for(kEmptyReadSleep);
      continue;
    }
    pending.insert(pending.end(), bytes.begin(), bytes.end());

    std::size_t taken = 0;
    for (; pending.size() - taken >= kBlockBytes; taken += kBlockBytes) {
      const std::span<const std::uint8_t> bytesOfBlock(pending.data() + taken, kBlockBytes);
      pcm16ToFloats(bytesOfBlock, block);

      const std::size_t first = std::min(kBlockBytes, kRingBytes - ringPos);
      std::memcpy(ring.data() + ringPos, bytesOfBlock.data(), first);
      std::memcpy(ring.data(), bytesOfBlock.data() + first, kBlockBytes - first);
      ringPos = (ringPos + kBlockBytes) % kRingBytes;

      noteOwnSound(block.size());
      params_.vad->AcceptWaveform(block);
      fedSamples_ += static_cast<std::int64_t>(block.size());
      bool haveSnapshot = false;
      while (!params_.vad->Empty()) {
        const SpeechSegment segment = params_.vad->Front();
        if (!haveSnapshot) {
          // Oldest first: from the write position to the end, then the start.
          std::rotate_copy(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(ringPos), ring.end(),
                           ringInOrder.begin());
          pcm16ToFloats(ringInOrder, snapshot);
          haveSnapshot = true;
        }
        handleUtterance(processor, segment, snapshot);
        params_.vad->Pop();
      }
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
  }
}

void CaptureTask::handleUtterance(names::AsrResultProcessor& processor, const SpeechSegment& segment,
                                  std::span<const float> ringSnapshot) {
  EventSink& events = *params_.events;
  passed(UtteranceMoment::Detected);
  if (overlapsOwnSound(segment)) {
    log::trace("忽略语音播报期间开始的声音");
    return;
  }
  std::vector<float> audio;
  audio.reserve(ringSnapshot.size() + segment.samples.size());
  audio.insert(audio.end(), ringSnapshot.begin(), ringSnapshot.end());
  audio.insert(audio.end(), segment.samples.begin(), segment.samples.end());

  const std::string text = params_.recognizer->recognizeSegment(audio);
  passed(UtteranceMoment::Recognised);
  log::trace("本地识别原始结果: {}", text);
  if (text.empty()) {
    emitLog(events, "未识别到语音内容，请重试", "error");
    return;
  }
  if (params_.feedback) params_.feedback->interrupt();
  if (obeyCommand(text)) return;

  std::vector<names::ExtractResult> results;
  const bool scoreMode = params_.inputMode == EntryMode::Score;
  if (scoreMode) {
    results = processor.FeedSegment(text, EntryMode::Score);
  } else {
    const std::string texts[] = {text};
    results = processor.ProcessStream(texts, EntryMode::Symbol);
  }
  const std::vector<names::asrRecord> records = names::buildAsrRecords(results, params_.rowsByName);
  log::trace("asrResultProcessor 结果: {}", describe(records));
  // A name heard without its score is a different fault from no name at all,
  // and is told even when other names of the utterance were written.
  const std::vector<std::string> unscored = scoreMode ? processor.namesWithoutScore() : std::vector<std::string>{};
  const std::string waiting = scoreMode ? processor.waitingName() : std::string();
  if (!unscored.empty()) {
    emitLog(events, fmt::format("识别到姓名「{}」，但没有听清成绩：{}", fmt::join(unscored, "、"), text), "warn");
    if (params_.feedback) params_.feedback->failed();
  }
  if (!waiting.empty()) emitLog(events, fmt::format("识别到姓名「{}」，等待下一句的成绩", waiting), "info");
  if (records.empty()) {
    if (unscored.empty() && waiting.empty()) {
      emitLog(events, fmt::format("语音未能识别出姓名: {}", text), "error");
      if (params_.feedback) params_.feedback->failed();
    }
    return;
  }
  passed(UtteranceMoment::Matched);
  json::Value list = json::Value::array();
  for (const names::asrRecord& r : records) list.push_back(names::toJson(r));
  json::Value payload = json::Value::object();
  payload["records"] = std::move(list);
  events.emit(kEventAsrResult, payload);
}

void CaptureTask::writeCells() {
  // Ends once the stop has closed the queue and everything in it is handled.
  while (std::optional<excelWriteReq> req = excelWriteChan.pop()) writeOne(*req);
}

void CaptureTask::writeOne(const excelWriteReq& req) {
  if (req.undo) {
    undoByVoice();
    return;
  }
  EventSink& events = *params_.events;
  const std::string addr = cellAddress(req.row);
  auto notWritten = [&](std::string_view why) {
    emitLog(events, fmt::format("未写入单元格 {} 的值「{}」：{}", addr, req.value, why), "error");
    if (params_.feedback) params_.feedback->failed();
  };
  const auto student = params_.rosterByRow.find(req.row);
  if (student == params_.rosterByRow.end()) {
    notWritten("该行不在本次名单中");
    return;
  }
  if (!params_.sheet) {
    notWritten("没有连接电子表格");
    return;
  }
  // A busy program keeps the value waiting here, and the rest behind it.
  while (true) {
    if (std::chrono::steady_clock::now() >= stopWritingAt_.load()) {
      notWritten("停止录音时电子表格没有及时响应");
      return;
    }
    if (sheetGone_.load()) {
      notWritten(fmt::format("工作表「{}」已不可用，录入已停止", params_.sheet->sheet()));
      return;
    }
    const LateWrite onLate = [weak = weak_from_this(), req](const SheetWrite& written) {
      if (const std::shared_ptr<CaptureTask> task = weak.lock()) task->recordWrite(req, written, true);
    };
    Result<SheetWrite> written = params_.sheet->write(student->second, req.value, onLate);
    const bool busy = written ? written->waitedForBusy : written.error().code() == kSheetBusy;
    // Said once while the program stays busy, however many values wait.
    if (busy && !toldBusy_.exchange(true)) emitLog(events, "Excel 正忙（可能正在编辑单元格），稍后自动重试", "warn");
    if (!busy) toldBusy_.store(false);
    if (written) {
      recordWrite(req, *written, false);
      return;
    }
    if (busy) continue;
    if (written.error().code() == kSheetGone && !sheetGone_.exchange(true)) {
      emitLog(events, fmt::format("{}，录入已停止", written.error()), "error");
      events.emit(kEventSheetGone, json::Value::object());
    }
    log::trace("写入失败 {}: {}", addr, written.error());
    emitLog(events, fmt::format("写入单元格 {} 失败: {}", addr, written.error()), "error");
    if (params_.feedback) params_.feedback->failed();
    return;
  }
}

void CaptureTask::recordWrite(const excelWriteReq& req, const SheetWrite& written, bool late) {
  if (!late) passed(UtteranceMoment::Written);
  const auto student = params_.rosterByRow.find(req.row);
  JournalEntry e{.time = std::chrono::system_clock::now(),
                 .name = student == params_.rosterByRow.end() ? std::string() : student->second.Name,
                 .row = written.row,
                 .cell = written.cell,
                 .previous = written.previous,
                 // What the cell holds, so that the log, the journal and the sheet agree.
                 .value = written.shown.empty() ? req.value : written.shown,
                 .workbook = params_.sheet->workbook(),
                 .sheet = params_.sheet->sheet()};
  // The cue first: it is what the teacher waits for, and whatever is seen of the write after it has been asked for.
  if (params_.feedback) params_.feedback->written(e.name, params_.inputMode == EntryMode::Symbol ? "" : e.value);
  {
    std::lock_guard lock(journalMu_);
    undoable_.push_back({journal_.size(), req.row, written});
    journal_.push_back(e);
    noteCell(req.row, req.value);
  }
  keep(e);
  EventSink& events = *params_.events;
  emitLog(events, late ? writeLogLine(e) + "（超时后仍已写入）" : writeLogLine(e), "success");
  events.emit(kEventCellWritten, toJson(e));
}

void CaptureTask::keep(const JournalEntry& entry) {
  if (!params_.keepJournal) return;
  if (Status st = params_.keepJournal(entry); !st && !journalFailed_.exchange(true)) {
    // Once per run: the sheet still gets its values.
    emitLog(*params_.events, fmt::format("录入记录未能保存到文件：{}", st.error()), "warn");
  }
}

void CaptureTask::noteCell(std::int64_t row, std::string_view holds) {
  if (holds.empty()) {
    filled_.erase(row);
  } else {
    filled_.insert(row);
  }
}

std::vector<JournalEntry> CaptureTask::journal() const {
  std::lock_guard lock(journalMu_);
  return journal_;
}

EntryProgress CaptureTask::progress() const {
  std::lock_guard lock(journalMu_);
  EntryProgress p;
  p.total = params_.rosterByRow.size();
  for (const auto& [row, entry] : params_.rosterByRow) {
    if (filled_.contains(row)) {
      ++p.entered;
    } else {
      p.missing.push_back(entry);
    }
  }
  return p;
}

Result<JournalEntry> CaptureTask::undoLastWrite() {
  Result<JournalEntry> undone = takeBackLastWrite();
  if (!undone && params_.feedback) params_.feedback->failed();
  return undone;
}

Result<JournalEntry> CaptureTask::takeBackLastWrite() {
  std::lock_guard undoLock(undoMu_);
  Undoable undoable;
  JournalEntry last;
  {
    std::lock_guard lock(journalMu_);
    if (undoable_.empty()) return fail("本次录入没有可撤销的写入");
    undoable = undoable_.back();
    last = journal_[undoable.index];
  }
  if (!params_.sheet) return failf("没有连接电子表格，单元格 {} 未撤销", last.cell);
  Result<UndoOutcome> restored =
      params_.sheet->restore(params_.rosterByRow.at(undoable.rosterRow), undoable.write, last.value);
  if (!restored) {
    return std::unexpected(Error::wrap(restored.error(), "撤销单元格 {} 失败", last.cell));
  }
  {
    // By index: the writer may have added entries meanwhile.
    std::lock_guard lock(journalMu_);
    std::erase_if(undoable_, [&](const Undoable& u) { return u.index == undoable.index; });
    // The cell holds again what it held before that write.
    if (*restored == UndoOutcome::restored) noteCell(undoable.rosterRow, last.previous);
  }
  if (*restored == UndoOutcome::changed) return failf("单元格 {} 已被修改，未撤销", last.cell);
  if (*restored == UndoOutcome::rowMoved) {
    return failf("第 {} 行已不是「{}」（行已移动），单元格 {} 未撤销", last.row, last.name, last.cell);
  }

  JournalEntry undo{.time = std::chrono::system_clock::now(),
                    .name = last.name,
                    .row = last.row,
                    .cell = last.cell,
                    .previous = last.value,
                    .value = last.previous,
                    .action = JournalAction::Undo,
                    .workbook = last.workbook,
                    .sheet = last.sheet};
  // The cue first, as for a write.
  if (params_.feedback) params_.feedback->undone(undo.name);
  {
    std::lock_guard lock(journalMu_);
    journal_.push_back(undo);
  }
  keep(undo);
  EventSink& events = *params_.events;
  emitLog(events,
          undo.value.empty() ? fmt::format("已撤销：{} → {} 已清空", undo.name, undo.cell)
                             : fmt::format("已撤销：{} → {} 恢复为 {}", undo.name, undo.cell, undo.value),
          "success");
  events.emit(kEventWriteUndone, toJson(undo));
  return undo;
}

void CaptureTask::undoByVoice() {
  // The button's call logs what was restored; a refusal is logged here, as the page does for the button.
  if (Result<JournalEntry> undone = undoLastWrite(); !undone) emitLog(*params_.events, undone.error().message(), "error");
}

void CaptureTask::askingTeacher(std::string_view name) const {
  if (params_.feedback) params_.feedback->waiting(name);
}

bool CaptureTask::obeyCommand(std::string_view text) {
  const std::optional<VoiceCommand> command = voiceCommand(text);
  if (!command) return false;
  if (command->kind == VoiceCommand::Kind::Undo) {
    // In its turn: a write asked for before the command is taken back, not the one before it.
    if (!excelWriteChan.pushFor(excelWriteReq{.row = 0, .value = {}, .undo = true}, kWriteQueueWait)) {
      emitLog(*params_.events, "撤销未执行：写入队列已满", "error");
    }
    return true;
  }
  // A choice means nothing without a question: it is heard as speech instead.
  if (!questionWaiting_.load()) return false;
  json::Value payload = json::Value::object();
  switch (command->kind) {
    case VoiceCommand::Kind::Choice:
      payload["choice"] = command->choice;
      break;
    case VoiceCommand::Kind::Replace:
      payload["answer"] = "replace";
      break;
    default:
      payload["answer"] = "skip";
      break;
  }
  params_.events->emit(kEventVoiceAnswer, payload);
  return true;
}

void CaptureTask::noteOwnSound(std::size_t samples) {
  if (!params_.feedback || !params_.feedback->audible()) return;
  const auto end = fedSamples_ + static_cast<std::int64_t>(samples);
  if (!ownSound_.empty() && ownSound_.back().second == fedSamples_) {
    ownSound_.back().second = end;
    return;
  }
  if (ownSound_.size() == kOwnSoundSpans) ownSound_.erase(ownSound_.begin());
  ownSound_.emplace_back(fedSamples_, end);
}

bool CaptureTask::overlapsOwnSound(const SpeechSegment& segment) const {
  return std::ranges::any_of(ownSound_, [&](const auto& span) {
    return segment.start >= span.first && segment.start < span.second;
  });
}

void CaptureTask::passed(UtteranceMoment moment) const {
  if (params_.onMoment) params_.onMoment(moment);
}

}  // namespace quorvel
