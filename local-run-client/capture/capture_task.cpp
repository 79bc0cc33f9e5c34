#include "capture/capture_task.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "capture/voice_command.h"
#include "names/score_words.h"
#include "utils/log.h"
#include "utils/white_space.h"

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

// The rows a question reads the cells of: the ones a digit key picks.
constexpr std::size_t kChoicesRead = 9;

// "85", or "公式（显示 3）": what a question and the log call a cell's content.
std::string heldText(const CellText& read) {
  return read.formula ? fmt::format("公式（显示 {}）", read.text) : read.text;
}

// What tells the rows of one name apart: "2023001 · B5 空", "B9 已有 85".
std::string rowDetail(const CellText& read) {
  const std::string held = read.text.empty() && !read.formula ? fmt::format("{} 空", read.cell)
                                                              : fmt::format("{} 已有 {}", read.cell, heldText(read));
  return read.beside.empty() ? held : fmt::format("{} · {}", read.beside, held);
}

// Why a question's value was not written when the run stopped before its answer.
std::string_view unansweredReason(QuestionKind kind) {
  switch (kind) {
    case QuestionKind::Overwrite: return "未确认改写";
    case QuestionKind::AboveFullMark: return "未确认超过满分";
    case QuestionKind::Nearest: return "没听清姓名";
    default: return "同音/同名未确认";
  }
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

CaptureTask::CaptureTask(captureParams params)
    : params_(std::move(params)), filled_(params_.filledAtStart), fullMark_(params_.fullMark) {}

CaptureTask::~CaptureTask() {
  // Its owner stops it before this in every normal path. A stop that throws
  // here (a thread that cannot be joined) is logged, not thrown on.
  try {
    stopCaptureTask(*this);
  } catch (const std::exception& e) {
    log::write(log::Level::Failure, e.what());
  }
}

std::string CaptureTask::cellAddress(std::int64_t row) const { return fmt::format("{}{}", params_.targetCol, row); }

std::string CaptureTask::writesTo() const {
  return params_.sheet ? fmt::format("{} › {}", params_.sheet->workbook(), params_.sheet->sheet()) : std::string();
}

std::shared_ptr<CaptureTask> startCaptureTask(captureParams params) {
  std::shared_ptr<CaptureTask> task(new CaptureTask(std::move(params)));
  task->cellWriter_ = std::jthread([t = task.get()] { t->writeCells(); });
  task->recognition_ = std::jthread([t = task.get()](const std::stop_token& stop) { t->recognize(stop); });
  return task;
}

void stopCaptureTask(CaptureTask& task) {
  std::call_once(task.stopOnce_, [&task] {
    log::trace("正在停止采集任务");
    task.recognition_.request_stop();
    if (task.recognition_.joinable()) task.recognition_.join();
    log::trace("采集任务已停止完成");
    // An answer now would race the last writes: the questions stay open and are reported.
    task.questions_.close();
    // What was queued before the stop is still written, within a budget.
    task.stopWritingAt_.store(std::chrono::steady_clock::now() + task.params_.stopWriteBudget);
    task.excelWriteChan.close();
    if (task.cellWriter_.joinable()) task.cellWriter_.join();
    if (task.params_.sheet) task.params_.sheet->close();
    task.reportUnanswered();
  });
}

Status pushExcelWrite(CaptureTask& task, std::int64_t row, std::string value) {
  return task.queue({.kind = excelWriteReq::Kind::Write, .row = row, .value = std::move(value)});
}

Status CaptureTask::queue(excelWriteReq req) {
  if (req.kind == excelWriteReq::Kind::Write || req.kind == excelWriteReq::Kind::WriteOrAsk) {
    passed(UtteranceMoment::WriteAsked);
  }
  if (excelWriteChan.pushFor(std::move(req), kWriteQueueWait)) return {};
  if (excelWriteChan.closed()) return fail("录音任务未启动");
  return fail("写入超时");
}

void CaptureTask::recognize(const std::stop_token& stop) {
  struct MarkEnded {
    std::atomic<bool>& ended;
    ~MarkEnded() { ended.store(true); }
  } markEnded{recognitionEnded_};

  EventSink& events = *params_.events;
  names::AsrResultProcessor processor = names::NewAsrResultProcessor(params_.names, params_.absenceWords);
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
  // In the order spoken; the cell writer decides on each in its turn, after the writes before it.
  for (const names::asrRecord& r : records) {
    auto [value, score] = valueOf(r);
    excelWriteReq req{.kind = r.Row > 0 ? excelWriteReq::Kind::WriteOrAsk : excelWriteReq::Kind::Choose,
                      .row = r.Row,
                      .value = value,
                      .record = r,
                      .score = score};
    if (Status queued = queue(std::move(req)); !queued) {
      emitLog(events, fmt::format("未写入「{}」的值「{}」：{}", r.Name, shownValue(value), queued.error()), "error");
      if (params_.feedback) params_.feedback->failed();
    }
  }
}

std::pair<std::string, std::optional<double>> CaptureTask::valueOf(const names::asrRecord& record) const {
  if (params_.inputMode == EntryMode::Symbol) {
    return {params_.symbolAsText ? "'" + params_.symbol : params_.symbol, std::nullopt};
  }
  if (record.Word == names::kFullMarkWord) return {fmt::format("{}", fullMark_.load()), std::nullopt};
  // An absence word goes in as text: never a number or a formula.
  if (!record.Word.empty()) return {"'" + record.Word, std::nullopt};
  return {fmt::format("{}", record.Score), record.Score};
}

void CaptureTask::writeCells() {
  // Ends once the stop has closed the queue and everything in it is handled.
  while (true) {
    std::optional<excelWriteReq> req = excelWriteChan.pop();
    if (!req) return;
    writeOne(*req);
  }
}

void CaptureTask::writeOne(const excelWriteReq& req) {
  switch (req.kind) {
    case excelWriteReq::Kind::Undo: undoByVoice(); return;
    case excelWriteReq::Kind::Choose: askWhichRow(req.record, req.value, req.score); return;
    case excelWriteReq::Kind::WriteOrAsk:
      if (const auto student = params_.rosterByRow.find(req.row); student != params_.rosterByRow.end()) {
        writeOrAsk(student->second, req.value, req.score);
        return;
      }
      break;  // told as not written, below
    default: break;
  }
  writeValue(req.row, req.value);
}

bool CaptureTask::pastStopBudget() const { return std::chrono::steady_clock::now() >= stopWritingAt_.load(); }

void CaptureTask::writeOrAsk(const names::RosterEntry& student, const std::string& value, std::optional<double> score) {
  if (const double fullMark = fullMark_.load(); score && *score > fullMark) {
    const std::string raise = fmt::format("写入，满分改为 {}", *score);
    ask(Question{.kind = QuestionKind::AboveFullMark,
                 .name = student.Name,
                 .text = fmt::format("{} {} 超过满分 {}，仍然写入？", student.Name, value, fullMark),
                 .choices = {{.name = "仍然写入", .label = student.Label, .detail = {}, .row = student.Row},
                             {.name = raise, .label = student.Label, .detail = "本次录入不再询问", .row = student.Row}},
                 .skip = "跳过（不写入）",
                 .typed = value,
                 .score = score},
        fmt::format("「{}」{} 超过满分 {}，需要确认", student.Name, value, fullMark));
    return;
  }
  // Past the stop's budget or with the sheet gone, the write says why it did not happen.
  if (!params_.askBeforeOverwrite || !params_.sheet || pastStopBudget() || sheetGone_.load()) {
    writeValue(student.Row, value);
    return;
  }
  Result<CellText> read = params_.sheet->read(student, value);
  // Writing what the cell holds ("85" over 85.0) is no write. A formula is
  // lost by any write, even of the value it shows.
  if (read && !read->formula && read->sameValue) {
    passed(UtteranceMoment::Written);
    alreadyThere(student.Row, read->cell, read->text);
    return;
  }
  // Unreadable: the write goes ahead and reports its own failure.
  if (!read || !(read->formula || !isBlank(read->text))) {
    writeValue(student.Row, value);
    return;
  }
  const std::string held = heldText(*read);
  const std::string shown = shownValue(value);
  ask(Question{.kind = QuestionKind::Overwrite,
               .name = student.Name,
               .text = fmt::format("{} {} 已有 {}，改为 {}{}？", student.Name, read->cell, held, shown,
                                   read->formula ? "（公式将被替换）" : ""),
               .choices = {{.name = "改写", .label = student.Label, .detail = {}, .row = student.Row}},
               .skip = read->formula ? std::string("跳过（保留公式）") : fmt::format("跳过（保留 {}）", read->text),
               .cell = read->cell,
               .held = held,
               .typed = value},
      fmt::format("「{}」{} 已有 {}，改为 {} 需要确认", student.Name, read->cell, held, shown));
}

void CaptureTask::askWhichRow(const names::asrRecord& record, const std::string& value, std::optional<double> score) {
  const std::string shown = shownValue(value);
  // A name not heard clearly has no name to show: the nearest students are the choices.
  Question q{.kind = record.Nearest ? QuestionKind::Nearest : QuestionKind::Choose,
             .name = record.Nearest ? std::string() : record.Name,
             .text = record.Nearest ? fmt::format("没听清姓名：{} 写给哪一位？", shown)
                                    : fmt::format("「{}」→ {} 写哪一位？", record.Name, shown),
             .skip = "跳过（不写入）",
             .typed = value,
             .score = score};
  const bool readable = params_.sheet && !pastStopBudget() && !sheetGone_.load();
  for (const names::RosterEntry& candidate : record.Candidates) {
    std::string detail;
    if (readable && q.choices.size() < kChoicesRead) {
      // A row that cannot be read shows its label alone.
      if (Result<CellText> read = params_.sheet->read(candidate, value)) detail = rowDetail(*read);
    }
    q.choices.push_back({.name = candidate.Name, .label = candidate.Label, .detail = detail, .row = candidate.Row});
  }
  // Only this thread adds questions: with this one, at most so many wait.
  const std::string line =
      fmt::format("有 1 条{}待确认（队列共 {} 条），请选择写给谁",
                  q.kind == QuestionKind::Nearest ? "没听清姓名的成绩" : "同音/同名", questions_.size() + 1);
  ask(std::move(q), line);
}

void CaptureTask::ask(Question q, std::string_view line) {
  emitLog(*params_.events, line, "warn");
  const std::string name = q.name;
  questions_.ask(std::move(q));
  if (params_.feedback) params_.feedback->waiting(name);
  changed();
}

Status CaptureTask::answer(std::uint64_t id, int choice) {
  Result<Question> q = questions_.take(id, choice);
  if (!q) return propagate(q);
  EventSink& events = *params_.events;
  const std::string who = q->name.empty() ? std::string("（没听清姓名）") : q->name;
  Status queued;
  if (choice == 0) {
    switch (q->kind) {
      case QuestionKind::Overwrite:
        emitLog(events, fmt::format("未改写，保留原值：{} {}", q->name, q->held), "warn");
        break;
      case QuestionKind::AboveFullMark:
        emitLog(events, fmt::format("超过满分，未写入：{} {}", q->name, q->value()), "error");
        break;
      case QuestionKind::Nearest: emitLog(events, fmt::format("没听清姓名，未写入：{}", q->value()), "error"); break;
      default: emitLog(events, fmt::format("同音/同名未确认，未写入：{} {}", q->name, q->value()), "error");
    }
  } else {
    const QuestionChoice& picked = q->choices[static_cast<std::size_t>(choice) - 1];
    switch (q->kind) {
      case QuestionKind::Overwrite:
        emitLog(events, fmt::format("已改写：{} {} {} → {}", q->name, q->cell, q->held, q->value()), "info");
        queued = queue({.kind = excelWriteReq::Kind::Write, .row = picked.row, .value = q->typed});
        break;
      case QuestionKind::AboveFullMark:
        if (const std::optional<double> raised = q->score; choice == 2 && raised) {
          fullMark_.store(*raised);
          emitLog(events, fmt::format("本次录入的满分改为 {}", *raised), "info");
        }
        emitLog(events, fmt::format("已确认：{} {}（超过满分）", q->name, q->value()), "info");
        // Accepted: only the cell's own question may follow.
        queued = queue({.kind = excelWriteReq::Kind::WriteOrAsk, .row = picked.row, .value = q->typed});
        break;
      default:
        emitLog(events, fmt::format("已确认：{}（{}） {}", picked.name, picked.label, q->value()), "info");
        // The chosen row's score may be above the full mark, its cell may hold
        // another value: each is asked in its turn.
        queued =
            queue({.kind = excelWriteReq::Kind::WriteOrAsk, .row = picked.row, .value = q->typed, .score = q->score});
    }
  }
  changed();
  if (!queued) {
    emitLog(events, fmt::format("未写入「{}」的值「{}」：{}", who, q->value(), queued.error()), "error");
    keep(notWrittenEntry(*q));
  }
  return {};
}

JournalEntry CaptureTask::notWrittenEntry(const Question& q) const {
  const bool oneRow = q.kind == QuestionKind::Overwrite || q.kind == QuestionKind::AboveFullMark;
  return JournalEntry{.time = std::chrono::system_clock::now(),
                      .name = q.name,
                      .row = oneRow ? q.choices.front().row : 0,
                      .cell = q.cell,
                      .previous = q.held,
                      .value = q.value(),
                      .action = JournalAction::NotWritten,
                      .workbook = params_.sheet ? params_.sheet->workbook() : std::string(),
                      .sheet = params_.sheet ? params_.sheet->sheet() : std::string()};
}

void CaptureTask::reportUnanswered() {
  const std::vector<Question> open = questions_.takeAll();
  for (const Question& q : open) {
    emitLog(*params_.events, fmt::format("未写入（{}）：{} → {}", unansweredReason(q.kind), q.name, q.value()),
            "error");
    keep(notWrittenEntry(q));
  }
  if (!open.empty()) changed();
}

void CaptureTask::changed() const {
  if (params_.onStateChange) params_.onStateChange();
}

void CaptureTask::writeValue(std::int64_t row, const std::string& value) {
  EventSink& events = *params_.events;
  const std::string addr = cellAddress(row);
  auto notWritten = [&](std::string_view why) {
    emitLog(events, fmt::format("未写入单元格 {} 的值「{}」：{}", addr, value, why), "error");
    if (params_.feedback) params_.feedback->failed();
  };
  const auto student = params_.rosterByRow.find(row);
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
    if (pastStopBudget()) {
      notWritten("停止录音时电子表格没有及时响应");
      return;
    }
    if (sheetGone_.load()) {
      notWritten(fmt::format("工作表「{}」已不可用，录入已停止", params_.sheet->sheet()));
      return;
    }
    const LateWrite onLate = [weak = weak_from_this(), row, value](const SheetWrite& written) {
      if (const std::shared_ptr<CaptureTask> task = weak.lock()) task->recordWrite(row, value, written, true);
    };
    Result<SheetWrite> written = params_.sheet->write(student->second, value, onLate);
    const bool busy = written ? written->waitedForBusy : written.error().code() == kSheetBusy;
    // Said once while the program stays busy, however many values wait.
    if (busy && !toldBusy_.exchange(true)) emitLog(events, "Excel 正忙（可能正在编辑单元格），稍后自动重试", "warn");
    if (!busy) toldBusy_.store(false);
    if (written) {
      recordWrite(row, value, *written, false);
      return;
    }
    if (busy) continue;
    if (written.error().code() == kSheetGone && !sheetGone_.exchange(true)) {
      emitLog(events, fmt::format("{}，录入已停止", written.error()), "error");
      events.emit(kEventSheetGone, json::Value::object());
      if (params_.onSheetGone) params_.onSheetGone();
    }
    log::trace("写入失败 {}: {}", addr, written.error());
    emitLog(events, fmt::format("写入单元格 {} 失败: {}", addr, written.error()), "error");
    if (params_.feedback) params_.feedback->failed();
    return;
  }
}

void CaptureTask::recordWrite(std::int64_t row, const std::string& value, const SheetWrite& written, bool late) {
  if (!late) passed(UtteranceMoment::Written);
  // Found only by the write itself when the cell was not read first.
  if (written.unchanged) {
    alreadyThere(row, written.cell, written.previous);
    return;
  }
  const auto student = params_.rosterByRow.find(row);
  JournalEntry e{.time = std::chrono::system_clock::now(),
                 .name = student == params_.rosterByRow.end() ? std::string() : student->second.Name,
                 .row = written.row,
                 .cell = written.cell,
                 .previous = written.previous,
                 // What the cell holds, so that the log, the journal and the sheet agree.
                 .value = written.shown.empty() ? value : written.shown,
                 .workbook = params_.sheet->workbook(),
                 .sheet = params_.sheet->sheet()};
  // The cue first: it is what the teacher waits for, and whatever is seen of the write after it has been asked for.
  if (params_.feedback) params_.feedback->written(e.name, params_.inputMode == EntryMode::Symbol ? "" : e.value);
  {
    std::lock_guard lock(journalMu_);
    undoable_.push_back({journal_.size(), row, written});
    journal_.push_back(e);
    noteCell(row, value);
  }
  keep(e);
  EventSink& events = *params_.events;
  emitLog(events, late ? writeLogLine(e) + "（超时后仍已写入）" : writeLogLine(e), "success");
  events.emit(kEventCellWritten, toJson(e));
  changed();
}

void CaptureTask::alreadyThere(std::int64_t row, const std::string& cell, const std::string& held) {
  const std::string& name = params_.rosterByRow.at(row).Name;
  // Heard as a write: the teacher only needs to know the mark is in.
  if (params_.feedback) params_.feedback->written(name, params_.inputMode == EntryMode::Symbol ? "" : held);
  bool counted = false;
  {
    std::lock_guard lock(journalMu_);
    counted = filled_.insert(row).second;
  }
  emitLog(*params_.events, fmt::format("{} → {} 已是 {}", name, cell, held), "success");
  // Typed by hand during the run, it was not counted yet.
  if (counted) changed();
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
  // A refused undo may still have given up on a write (a cell changed since).
  changed();
  return undone;
}

bool CaptureTask::canUndo() const {
  std::lock_guard lock(journalMu_);
  return !undoable_.empty();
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
  if (Result<JournalEntry> undone = undoLastWrite(); !undone)
    emitLog(*params_.events, undone.error().message(), "error");
}

bool CaptureTask::obeyCommand(std::string_view text) {
  const std::optional<VoiceCommand> command = voiceCommand(text);
  if (!command) return false;
  EventSink& events = *params_.events;
  if (command->kind == VoiceCommand::Kind::Undo) {
    // In its turn: a write asked for before the command is taken back, not the one before it.
    if (Status queued = queue({.kind = excelWriteReq::Kind::Undo}); !queued) {
      emitLog(events, fmt::format("撤销未执行：{}", queued.error()), "error");
    }
    return true;
  }
  // The oldest question is the one on the screen.
  const std::optional<Question> first = questions_.oldest();
  if (!first) {
    emitLog(events, "没有待确认的问题", "warn");
    return true;
  }
  int choice = 0;  // 跳过
  if (command->kind == VoiceCommand::Kind::Choice) choice = command->choice;
  if (command->kind == VoiceCommand::Kind::Replace) {
    if (first->kind != QuestionKind::Overwrite) {
      emitLog(events, "「改」只用于改写已有的成绩", "warn");
      return true;
    }
    choice = 1;
  }
  // Answered meanwhile by a click: said, and nothing else happens.
  if (Status answered = answer(first->id, choice); !answered) emitLog(events, answered.error().message(), "warn");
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
  return std::ranges::any_of(
      ownSound_, [&](const auto& span) { return segment.start >= span.first && segment.start < span.second; });
}

void CaptureTask::passed(UtteranceMoment moment) const {
  if (params_.onMoment) params_.onMoment(moment);
}

}  // namespace quorvel
