// App's capture control: starting and stopping a run, the manual writes and
// their review (undo, progress, the journal folder), the phone microphone
// server and the engine operations the page can reach.
#include <fmt/format.h>

#include <set>

#include "app/app.h"
#include "app/bound_sheet.h"
#include "core/run_columns.h"
#include "names/roster.h"
#include "sheet/excel_cells.h"
#include "utils/log.h"
#include "utils/utf8.h"
#include "utils/white_space.h"

namespace quorvel {
namespace {

constexpr std::string_view kEnginesInUse = "录音进行中，请先停止录音";

// The separator goes in front of a label once something precedes it, so labels A and B give "A、B"
// and an empty list gives an empty string.
std::string joinLabels(const std::vector<names::RosterEntry>& entries) {
  std::string out;
  for (const names::RosterEntry& e : entries) {
    if (!out.empty()) out += "、";
    out += e.Label;
  }
  return out;
}

// The roster rows whose cell in the target column holds a value already.
Result<std::set<std::int64_t>> filledRosterRows(ExcelWorker* worker, const SheetTarget& target, std::string_view column,
                                                const names::Roster& roster) {
  // Reads from the first roster row down, so the roster must have at least one entry: front() on
  // an empty vector is undefined. startCapturing rejects an empty roster before it calls this.
  Result<std::vector<ExcelCell>> cells =
      ReadColumn(worker, target, column, static_cast<int>(roster.entries.front().Row));
  if (!cells) return propagate(cells);
  std::set<std::int64_t> filled;
  for (const ExcelCell& c : *cells) {
    // Rows that hold a value but are not on the roster, such as a total below the names, are left
    // out. The size of the set can therefore be reported against the number of names.
    if (!isBlank(c.Value) && roster.rosterByRow.contains(c.Row)) filled.insert(c.Row);
  }
  return filled;
}

// The engines wrap the reason (a missing model file, a damaged one) in a
// message of their own; the reason is what the user can act on.
Error engineFailure(std::string_view what, Error e) {
  // Follows the cause chain to its innermost error. An error without a cause is its own reason,
  // and the loop ends at once.
  const Error* reason = &e;
  while (reason->cause() != nullptr) reason = reason->cause();
  // The text is taken before e is moved on the next line, because reason points at e itself or at
  // something in its cause chain.
  const std::string text = reason->message();
  return Error::withCause(fmt::format("{}: {}", what, text), std::move(e));
}

FeedbackChoice soundsOf(const AppConfig& c) { return {.cues = c.SoundCues, .readBack = c.ReadBack}; }

}  // namespace

AppConfig App::LoadConfig() {
  AppConfig loaded = config.LoadConfig();
  sounds.choose(soundsOf(loaded), true);
  return loaded;
}

Status App::StartCapturing() {
  Status started = startCapturing();
  // Also after a failed start: it ended the last run's undo.
  publishRunState();
  return started;
}

// While a run holds its columns, a config that would change them is refused; other settings can
// still be saved.
Status App::SaveConfig(const AppConfig& c) {
  // startCapturing sets runColumns before it opens the spreadsheet, so the refusal also covers a
  // start that is still under way.
  if (const std::shared_ptr<const RunColumns> run = runColumns.load()) {
    const bool symbolMode = run->entryMode == EntryMode::Symbol;
    // The new settings go through the same check as the run's own, so both sides of the comparison
    // below are checked values.
    const Result<ModeConfig> asked = checkedRunColumns(symbolMode ? c.SymbolMode : c.ScoreMode, symbolMode);
    // Settings that fail the check count as a change, and the && chain stops before asked is
    // dereferenced. The full mark matters in score mode alone: going from 100 to 120 is refused
    // there but accepted during a symbol run.
    const bool same = c.InputMode == run->entryMode && asked && asked->NameCol == run->mode.NameCol &&
                      asked->StartRow == run->mode.StartRow && asked->TargetCol == run->mode.TargetCol &&
                      asked->Symbol == run->mode.Symbol && (symbolMode || c.FullMark == run->fullMark);
    if (!same) {
      return failf("录入进行中，录入模式、姓名列、姓名开始行、{}不能修改；请先停止录入再改",
                   symbolMode ? "符号列和符号" : "成绩列和满分");
    }
  }
  Status saved = config.SaveConfig(c);
  // The sounds follow the new config only once it is saved, so a failed save leaves them as they
  // were.
  if (saved) sounds.choose(soundsOf(c));
  return saved;
}

// Takes stateMu for runState, which reads stateVersion and does not lock by itself.
json::Value App::GetRunState() {
  std::lock_guard lock(stateMu);
  return runState();
}

// The caller must hold stateMu. publishRunState holds it across the version bump and this call, so
// a higher version belongs to a later snapshot.
json::Value App::runState() const {
  json::Value state = {{"version", stateVersion}, {"questions", json::Value::array()}};
  // Each pointer is loaded once into a local shared_ptr, so the task stays alive here even if a
  // stop swaps it out meanwhile.
  const std::shared_ptr<CaptureTask> task = captureTask.load();
  const std::shared_ptr<CaptureTask> undoable = lastRun.load();
  const std::shared_ptr<const RunColumns> run = runColumns.load();
  state["capturing"] = task != nullptr;
  // Undo is read from lastRun, which a stop leaves in place, so canUndo can be true while
  // capturing is false.
  state["canUndo"] = undoable != nullptr && undoable->canUndo();
  const SoundsMissing missing = sounds.missing();
  state["soundsOff"] = {{"cues", missing.cues}, {"readBack", missing.readBack}};
  // Without a task the page gets no mode, target or progress, and questions stays an empty array.
  if (!task) return state;
  // A stop clears captureTask first and runColumns after it, so a task loaded just before the stop
  // can meet null columns here.
  if (run) state["mode"] = nameOf(run->entryMode);
  state["target"] = task->writesTo();
  state["progress"] = toJson(task->progress());
  for (const Question& q : task->questions()) state["questions"].push_back(toJson(q));
  return state;
}

void App::publishRunState() {
  json::Value state;
  {
    std::lock_guard lock(stateMu);
    ++stateVersion;
    state = runState();
  }
  // Sent outside the lock: a page may get two states out of order, and keeps the newer.
  emitEvent(kEventRunState, state);
}

Status App::AnswerQuestion(std::int64_t id, std::int64_t choice) {
  const std::shared_ptr<CaptureTask> task = captureTask.load();
  // Ids below 1 are refused before the cast to unsigned, where -1 would turn into a huge id.
  if (!task || id < 1) return fail("这个问题已失效：录入已停止");
  // The range is checked before narrowing to int. With a 32-bit int, 4294967296 would otherwise
  // become choice 0.
  if (choice < 0 || choice > std::numeric_limits<int>::max()) return failf("没有第 {} 个可选项", choice);
  return task->answer(static_cast<std::uint64_t>(id), static_cast<int>(choice));
}

void App::stopAfterSheetGone() {
  std::lock_guard lock(sheetGoneMu);
  // The task's writer thread tells this; the stop waits for that thread, so it runs on another one.
  sheetGoneStop = std::jthread([this] { StopCapturing(); });
}

// Holds startStopMu for the whole start, so a stop or an engine change waits until it has
// succeeded or failed. The sheet is checked before the engines are loaded, and audio is opened
// last, so a bad sheet is reported before the slower steps.
Status App::startCapturing() {
  std::lock_guard lock(startStopMu);
  // This comes before lastRun is cleared, so a second start during a run does not take away that
  // run's undo.
  if (captureTask.load()) return fail("录音已在进行中");
  lastRun.store(nullptr);  // a new start ends the undo of the last run
  const std::shared_ptr<const AppConfig> cfg = config.getConfig();
  if (!cfg) return fail("配置未加载");

  const bool symbolMode = cfg->InputMode == EntryMode::Symbol;
  Result<ModeConfig> checked = checkedRunColumns(cfg->ActiveMode(), symbolMode);
  if (!checked) return propagate(checked);
  const ModeConfig mode = std::move(*checked);
  // Published this early so that SaveConfig refuses column changes while the rest of the start
  // works with these values.
  runColumns.store(std::make_shared<const RunColumns>(RunColumns{cfg->InputMode, mode, cfg->FullMark}));

  // A start that fails takes the run's own connection down again and frees the columns.
  struct ReleaseUnlessStarted {
    App& app;
    std::shared_ptr<ExcelWorker> worker;
    bool started = false;
    // Runs on every return below. After a successful start the worker has been handed to the
    // BoundSheet and is null here, so the run keeps its connection, and started keeps the columns
    // in place.
    ~ReleaseUnlessStarted() {
      Close(worker.get());
      if (!started) app.runColumns.store(nullptr);
    }
  } unlessStarted{*this, nullptr};
  Result<std::shared_ptr<ExcelWorker>> started = StartExcelWorker(deps.excel);
  if (!started) return propagate(started);
  const std::shared_ptr<ExcelWorker> worker = std::move(*started);
  unlessStarted.worker = worker;

  // No target is given for this first read. The target it reports is used for all later checks and
  // writes, so they refer to the sheet the names came from.
  Result<excelResp> read = ReadColumnOf(worker.get(), {}, mode.NameCol, static_cast<int>(mode.StartRow));
  if (!read) return propagate(read);
  const SheetTarget target = read->target;

  std::vector<names::NameCell> nameCells;
  nameCells.reserve(read->cells.size());
  for (const ExcelCell& c : read->cells) nameCells.push_back({c.Row, c.Value});
  names::Roster roster = names::buildRoster(nameCells);
  if (roster.entries.size() > names::kMaxRosterNames) {
    return failf("当前名单有 {} 个姓名，超出单次录入上限 {} 个，已中断录入；建议按班级拆分表格后再录入",
                 roster.entries.size(), names::kMaxRosterNames);
  }
  if (roster.entries.empty()) {
    return failf("工作表「{}」的姓名列 {} 从第 {} 行起是空的，未读取到任何姓名", target.sheet, mode.NameCol,
                 mode.StartRow);
  }
  // The target cell in the first roster row stands for the column in the sheet check: column C
  // with the first name in row 3 gives "C3".
  const std::string firstCell = fmt::format("{}{}", mode.TargetCol, roster.entries.front().Row);
  Result<SheetState> state = CheckSheet(worker.get(), target, firstCell);
  if (!state) return propagate(state);
  if (state->lockedByProtection) return failf("工作表受保护，无法写入成绩（{}）", targetText(target));
  Result<std::set<std::int64_t>> filled = filledRosterRows(worker.get(), target, mode.TargetCol, roster);
  if (!filled) return propagate(filled);
  emitLog("检测到电子表格", "success");
  // Text format is only a warning, unlike protection above, and the start goes on.
  if (state->formattedAsText) {
    emitLog(fmt::format("成绩列 {} "
                        "设置为“文本”格式：本程序写入的成绩是数值，但在该列手动输入的成绩会成为文本（不能求和）；建议把"
                        "该列改为“常规”或“数值”格式",
                        mode.TargetCol),
            "warn");
  }
  emitLog(fmt::format("录入到：{}", targetText(target)), "info");
  emitLog(fmt::format("读取到{}个姓名", roster.entries.size()), "info");
  if (!filled->empty()) {
    emitLog(fmt::format("已录入 {} / {}：{} {} 里已有的值也算在内", filled->size(), roster.entries.size(),
                        symbolMode ? "符号列" : "成绩列", mode.TargetCol),
            "info");
  }
  if (auto reminder = names::headerReminder(roster)) emitLog(*reminder, "warn");
  if (auto reminder = names::tooLongReminder(roster)) emitLog(*reminder, "warn");

  // Must come before the roster's maps are moved into the task further down.
  const names::rosterInfo info = names::buildRosterInfo(roster.entries, roster.rowsByName);
  if (auto reminder = names::duplicatesReminder(info)) emitLog(*reminder, "warn");
  if (auto reminder = names::homophonesReminder(info)) emitLog(*reminder, "warn");
  emitEvent(kEventWhitelist, names::toJson(info));

  const std::string modelDir = deps.modelDir();
  // This test decides only whether the progress message is shown; EnsureVAD is called either way.
  if (speech.vad() == nullptr || speech.vadSensitivity() != speech.currentVadSensitivity()) {
    emitLog("正在初始化VAD…", "system");
  }
  if (Status st = speech.EnsureVAD(modelDir); !st) return std::unexpected(engineFailure("无法初始化VAD", st.error()));
  emitLog("已初始化VAD", "success");
  // A recogniser that is already loaded is kept from one run to the next, so a later start skips
  // this step.
  if (!speech.hasRecognizer()) {
    emitLog("正在初始化ASR…", "system");
    if (Status st = speech.InitSpeechRecognition(modelDir); !st) {
      return std::unexpected(engineFailure("无法初始化ASR", st.error()));
    }
    emitLog("已初始化ASR", "success");
  }

  Result<OpenedSource> opened = openAudioSource(*cfg);
  if (!opened) return propagate(opened);
  const std::shared_ptr<AudioSource> source = opened->source;
  audioCapture.store(source);
  // A source that fails to start is taken out of audioCapture and released here, since no task
  // exists yet whose stop would do it.
  if (Status st = source->Start(); !st) {
    audioCapture.store(nullptr);
    source->Release();
    return std::unexpected(Error::wrap(st.error(), "启动录音失败"));
  }
  emitLog(fmt::format("开始录音（{}模式·{}）", symbolMode ? "录入符号" : "录入成绩", opened->label), "info");

  // A device plugged in since the last try is found now.
  sounds.choose(soundsOf(*cfg), true);
  // The task and the BoundSheet both need this map. The initialisers below run in order, so by the
  // time .sheet is built roster.rosterByRow has been moved from, and the copy serves instead.
  const RosterByRow rosterCopy = roster.rosterByRow;
  // The worker passes to the BoundSheet through std::exchange, which leaves the guard null.
  // Without a journal directory the keeper is empty. The last two callbacks capture this, so the
  // App must outlive the task.
  const std::shared_ptr<CaptureTask> task = startCaptureTask(captureParams{
      .names = std::move(roster.names),
      .rowsByName = std::move(roster.rowsByName),
      .rosterByRow = std::move(roster.rosterByRow),
      .filledAtStart = std::move(*filled),
      .audioCapture = source,
      .vad = speech.vad(),
      .recognizer = &speech,
      .inputMode = cfg->InputMode,
      .symbol = mode.Symbol,
      .symbolAsText = cfg->SymbolAsText,
      .fullMark = static_cast<double>(cfg->FullMark),
      .absenceWords = cfg->AbsenceWords,
      .askBeforeOverwrite = cfg->AskBeforeOverwrite,
      .targetCol = mode.TargetCol,
      .sheet =
          std::make_shared<BoundSheet>(std::exchange(unlessStarted.worker, nullptr), target,
                                       BoundSheetColumns{mode.NameCol, mode.TargetCol, static_cast<int>(mode.StartRow)},
                                       rosterCopy, [options = deps.excel] { return StartExcelWorker(options); }),
      .keepJournal = deps.journalDir ? JournalKeeper([journal = std::make_shared<JournalFile>(deps.journalDir())](
                                                         const JournalEntry& e) { return journal->append(e); })
                                     : JournalKeeper(),
      .events = &pageEvents,
      .onMoment = deps.utteranceMoments,
      .feedback = sounds.feedback(),
      .onStateChange = [this] { publishRunState(); },
      .onSheetGone = [this] { stopAfterSheetGone(); },
  });
  captureTask.store(task);
  // The same task is kept a second time, so that undo still works after a stop has emptied
  // captureTask.
  lastRun.store(task);
  unlessStarted.started = true;
  return {};
}

Result<App::OpenedSource> App::openAudioSource(const AppConfig& cfg) {
  if (cfg.AudioInput == AudioInputKind::Phone) {
    // This call starts the phone server if there is none yet. It locks phoneMicMu itself, so the
    // lock below is taken only after it has returned.
    const PhoneMicInfo info = GetPhoneMicInfo();
    if (!info.Running) return failf("手机麦克风服务不可用: {}", info.Message);
    if (!info.Connected) return fail("手机未连接：请先扫码打开页面并点击“开始拾音”");
    std::shared_ptr<PhoneMicSource> phone;
    {
      std::lock_guard lock(phoneMicMu);
      // stopPhoneMic may have removed the server between the two locks, so the pointer is tested
      // again.
      if (phoneMic) phone = phoneMic->Source();
    }
    if (!phone) return failf("手机麦克风服务不可用: {}", info.Message);
    phone->Reset();  // a run starts with fresh audio, not what was said before
    return OpenedSource{phone, "手机麦克风"};
  }

  // Listing comes before opening so that an audio system that can't be reached and a machine
  // without a microphone give different messages.
  Result<std::vector<std::string>> mics = deps.listMicrophones();
  if (!mics) return std::unexpected(Error::wrap(mics.error(), "无法访问音频系统"));
  if (mics->empty()) return fail("未检测到麦克风");
  emitLog("检测到麦克风", "success");
  Result<std::shared_ptr<AudioSource>> mic = deps.openMicrophone();
  if (!mic) return std::unexpected(Error::wrap(mic.error(), "初始化录音失败"));
  return OpenedSource{*mic, "本地麦克风"};
}

void App::stopCapturing(bool announce) {
  std::lock_guard lock(startStopMu);
  // The exchange lets one caller take the task. A later stop finds null and returns without
  // logging or publishing.
  const std::shared_ptr<CaptureTask> task = captureTask.exchange(nullptr);
  if (!task) return;
  runColumns.store(nullptr);
  log::trace("执行停止采集");
  // Waits for the recognition and writes what was queued, reports the
  // questions left open, then ends the run's spreadsheet connection.
  stopCaptureTask(*task);
  // The task was given this source, so it is ended above before the source is stopped and
  // released.
  if (const std::shared_ptr<AudioSource> source = audioCapture.exchange(nullptr)) {
    source->Stop();
    source->Release();
  }
  if (announce) {
    // Read after the task has stopped, so the writes that were still queued are counted.
    const EntryProgress progress = task->progress();
    emitLog(missingLogLine(progress), progress.missing.empty() ? "success" : "warn");
    emitLog("停止录音", "info");
  }
  // Takes stateMu while startStopMu is held. Code that holds stateMu must therefore not take
  // startStopMu, or the two could deadlock.
  publishRunState();
}

Status App::WriteExcelCellAt(std::int64_t row, std::string value) {
  const std::shared_ptr<CaptureTask> task = captureTask.load();
  if (!task) return fail("录音任务未启动");
  // Limits manual writes to roster rows, so a wrong row number can't overwrite a header or an
  // unrelated row.
  if (!task->rosterByRow().contains(row)) return failf("行号 {} 不在本次名单中", row);
  return pushExcelWrite(*task, row, std::move(value));
}

Status App::WriteExcelCell(std::string_view name, std::string value) {
  const std::shared_ptr<CaptureTask> task = captureTask.load();
  if (!task) return fail("录音任务未启动");
  // The lookup uses the cleaned name, while the messages below repeat the name as it was typed.
  const auto found = task->rowsByName().find(cleanName(name));
  if (found == task->rowsByName().end()) return failf("名单里没有「{}」", name);
  const std::vector<names::RosterEntry>& entries = found->second;
  // A shared name does not say which row is meant. The labels of all its entries are listed so the
  // caller can use WriteExcelCellAt with a row.
  if (entries.size() > 1) {
    return failf("名单里有 {} 个「{}」（{}），请指定行号后再写入", entries.size(), name, joinLabels(entries));
  }
  return pushExcelWrite(*task, entries.front().Row, std::move(value));
}

Result<JournalEntry> App::UndoLastWrite() {
  // Uses lastRun, not captureTask, so the last write can be undone after a stop, until the next
  // start clears it.
  const std::shared_ptr<CaptureTask> task = lastRun.load();
  if (!task) return fail("录音任务未启动");
  return task->undoLastWrite();
}

Status App::OpenJournalFolder() {
  if (!deps.journalDir || !deps.openFolder) return fail("没有录入记录文件夹");
  const std::filesystem::path dir = deps.journalDir();
  std::error_code ec;
  // A folder that exists already is not an error here; ec is set only when the folder can't be
  // made.
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(systemError("无法创建录入记录文件夹", utf8::text(dir), ec));
  // The page shows this: the teacher can still reach the folder by hand.
  if (Status opened = deps.openFolder(dir); !opened) {
    return std::unexpected(Error::withCause(
        fmt::format("无法打开录入记录文件夹：{}。文件夹在：{}", opened.error(), utf8::text(dir)), opened.error()));
  }
  return {};
}

// Starts the server on first use and reports on the same one afterwards. The lock is held
// throughout, so two simultaneous calls can't start two servers.
PhoneMicInfo App::GetPhoneMicInfo() {
  std::lock_guard lock(phoneMicMu);
  if (!phoneMic) {
    auto server = std::make_unique<PhoneMicServer>(deps.phoneMic);
    // Set before Start, so a phone that connects right away is logged too.
    server->SetOnEvent([this](bool connected, const std::string& peer) {
      if (connected) {
        emitLog(fmt::format("手机已连接（{}）", phoneAddress(peer)), "success");
      } else {
        emitLog(fmt::format("手机连接已断开（{}）", phoneAddress(peer)), "error");
      }
    });
    if (Status st = server->Start(deps.appDir()); !st) {
      // Not kept: the next call tries again.
      server->SetOnEvent(nullptr);
      PhoneMicInfo failed;
      failed.Message = st.error().message();
      return failed;
    }
    phoneMic = std::move(server);
  }
  const PhoneMicServerInfo s = phoneMic->Info();
  PhoneMicInfo info;
  info.Running = s.running;
  info.Connected = s.connected;
  info.URL = s.url;
  info.Device = phoneAddress(s.peer);
  info.LANIPs = deps.phoneMic.lanIPs();
  info.Message = s.message;
  return info;
}

void App::stopPhoneMic() {
  std::lock_guard lock(phoneMicMu);
  if (!phoneMic) return;
  // The handler is removed before Close, so shutting the server down does not log a lost phone
  // connection. After the reset, the next GetPhoneMicInfo starts a new server.
  phoneMic->SetOnEvent(nullptr);
  phoneMic->Close();
  phoneMic.reset();
}

// Runs the change under startStopMu, so no run can begin halfway through it. startCapturing calls
// speech directly because it already holds this lock.
Status App::changeEngines(const std::function<Status()>& change) {
  std::lock_guard lock(startStopMu);
  // The running task feeds the detector and calls the recogniser without a lock.
  if (captureTask.load()) return fail(std::string(kEnginesInUse));
  return change();
}

Status App::EnsureVAD(const std::string& modelDir) {
  return changeEngines([&] { return speech.EnsureVAD(modelDir); });
}

Status App::InitVAD(const std::string& modelDir) {
  return changeEngines([&] { return speech.InitVAD(modelDir); });
}

Status App::InitSpeechRecognition(const std::string& modelDir) {
  return changeEngines([&] { return speech.InitSpeechRecognition(modelDir); });
}

Status App::ReleaseEngines() {
  // The next start checks both engines and initialises again what was released.
  return changeEngines([&] {
    speech.releaseEngines();
    return Status{};
  });
}

}  // namespace quorvel
