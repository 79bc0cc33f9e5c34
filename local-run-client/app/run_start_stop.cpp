// Starting and stopping a run: the checks of its settings and sheet, the
// roster, the engines, the audio source, and the capture task that hears,
// decides and writes.
#include <fmt/format.h>

#include <set>

#include "app/app.h"
#include "core/run_columns.h"
#include "sheet/bound_sheet.h"
#include "sheet/excel_cells.h"
#include "utils/log.h"
#include "utils/white_space.h"

namespace quorvel {
namespace {

// The engines wrap the reason (a missing model file, a damaged one) in a
// message of their own; the reason is what the user can act on.
Error engineFailure(std::string_view what, Error e) {
  // Walks to the innermost cause: if a load error wraps a missing-file error, the text shown is
  // the missing-file one, and the whole chain stays attached as the cause.
  const Error* reason = &e;
  while (reason->cause() != nullptr) reason = reason->cause();
  // A copy, taken before e is moved, as reason points into e's chain.
  const std::string text = reason->message();
  return Error::withCause(fmt::format("{}: {}", what, text), std::move(e));
}

}  // namespace

// A start that fails takes the run's own connection down again and frees the columns.
struct App::ReleaseUnlessStarted {
  App& app;
  // Empty until the connection is made, and again once the run task has taken it, so the
  // destructor cannot close a connection that a running task uses.
  std::shared_ptr<ExcelWorker> worker;
  bool started = false;
  ~ReleaseUnlessStarted() {
    Close(worker.get());
    // After a successful start the columns stay fixed until stopCapturing clears them.
    if (!started) app.runColumns.store(nullptr);
  }
};

Status App::StartCapturing() {
  Status started = startCapturing();
  // Also after a failed start: it ended the last run's undo.
  publishRunState();
  return started;
}

// An early return cleans up through ReleaseUnlessStarted, which is declared after the lock and so
// finishes while startStopMu is still held.
Status App::startCapturing() {
  std::lock_guard lock(startStopMu);
  // Checked before lastRun is cleared, so a refused second start leaves the current run's undo
  // intact.
  if (captureTask.load()) return fail("录音已在进行中");
  lastRun.store(nullptr);  // a new start ends the undo of the last run
  const std::shared_ptr<const AppConfig> cfg = config.getConfig();
  if (!cfg) return fail("配置未加载");

  Result<ModeConfig> mode = fixRunColumns(*cfg);
  if (!mode) return propagate(mode);
  // Created right after the columns are fixed: a failed fixRunColumns stores nothing, but from
  // here on a failing return must clear them.
  ReleaseUnlessStarted unlessStarted{*this, nullptr};
  Result<std::shared_ptr<ExcelWorker>> worker = StartExcelWorker(deps.excel);
  if (!worker) return propagate(worker);
  unlessStarted.worker = *worker;

  Result<RunRoster> roster = readRoster(**worker, *mode);
  if (!roster) return propagate(roster);
  Result<TargetColumn> column = checkTargetColumn(**worker, *roster, *mode);
  if (!column) return propagate(column);
  // Announced before the engines load, so the page has the roster and its warnings even when the
  // engines or the microphone then fail.
  announceRun(*roster, *column, *mode, cfg->InputMode);
  if (Status ready = prepareEngines(); !ready) return ready;
  // The last step that can return an error. ReleaseUnlessStarted does not cover audio, so a
  // failing step added after this one would have to stop and release the source itself.
  Result<std::shared_ptr<AudioSource>> source = startAudio(*cfg);
  if (!source) return propagate(source);

  // A device plugged in since the last try is found now.
  sounds.choose(soundsOf(*cfg), true);
  // The exchange leaves the guard's worker empty, so the connection passes to the task and
  // survives the return.
  startRunTask(*cfg, *mode, std::move(*roster), std::move(column->filled), std::move(*source),
               std::exchange(unlessStarted.worker, nullptr));
  unlessStarted.started = true;
  return {};
}

Result<ModeConfig> App::fixRunColumns(const AppConfig& cfg) {
  Result<ModeConfig> checked = checkedRunColumns(cfg.ActiveMode(), cfg.InputMode == EntryMode::Symbol);
  if (!checked) return propagate(checked);
  runColumns.store(std::make_shared<const RunColumns>(RunColumns{cfg.InputMode, *checked, cfg.FullMark}));
  return checked;
}

Result<App::RunRoster> App::readRoster(ExcelWorker& worker, const ModeConfig& mode) const {
  // The empty target names no sheet; the one that was read comes back in read->target, and the run
  // keeps to it for its checks and writes.
  Result<excelResp> read = ReadColumnOf(&worker, {}, mode.NameCol, static_cast<int>(mode.StartRow));
  if (!read) return propagate(read);
  std::vector<names::NameCell> nameCells;
  nameCells.reserve(read->cells.size());
  for (const ExcelCell& c : read->cells) nameCells.push_back({c.Row, c.Value});
  RunRoster run{read->target, names::buildRoster(nameCells)};
  if (run.roster.entries.size() > names::kMaxRosterNames) {
    return failf("当前名单有 {} 个姓名，超出单次录入上限 {} 个，已中断录入；建议按班级拆分表格后再录入",
                 run.roster.entries.size(), names::kMaxRosterNames);
  }
  // checkTargetColumn takes entries.front(), so an empty roster must not get past here.
  if (run.roster.entries.empty()) {
    return failf("工作表「{}」的姓名列 {} 从第 {} 行起是空的，未读取到任何姓名", run.target.sheet, mode.NameCol,
                 mode.StartRow);
  }
  return run;
}

Result<App::TargetColumn> App::checkTargetColumn(ExcelWorker& worker, const RunRoster& run,
                                                 const ModeConfig& mode) const {
  const names::Roster& roster = run.roster;
  // One cell stands for the column: with target column C and the first name in row 2, protection
  // and text format are looked up at C2.
  const std::string firstCell = fmt::format("{}{}", mode.TargetCol, roster.entries.front().Row);
  Result<SheetState> state = CheckSheet(&worker, run.target, firstCell);
  if (!state) return propagate(state);
  if (state->lockedByProtection) return failf("工作表受保护，无法写入成绩（{}）", targetText(run.target));
  // Starts at the first name's row, so a heading above it is not read.
  Result<std::vector<ExcelCell>> cells =
      ReadColumn(&worker, run.target, mode.TargetCol, static_cast<int>(roster.entries.front().Row));
  if (!cells) return propagate(cells);
  TargetColumn column{.formattedAsText = state->formattedAsText, .filled = {}};
  for (const ExcelCell& c : *cells) {
    // A value beside no name, such as a total below the list, is left out of the filled rows.
    if (!isBlank(c.Value) && roster.rosterByRow.contains(c.Row)) column.filled.insert(c.Row);
  }
  return column;
}

void App::announceRun(const RunRoster& run, const TargetColumn& column, const ModeConfig& mode,
                      EntryMode entryMode) const {
  const names::Roster& roster = run.roster;
  emitLog("检测到电子表格", "success");
  if (column.formattedAsText) {
    emitLog(fmt::format("成绩列 {} "
                        "设置为“文本”格式：本程序写入的成绩是数值，但在该列手动输入的成绩会成为文本（不能求和）；建议把"
                        "该列改为“常规”或“数值”格式",
                        mode.TargetCol),
            "warn");
  }
  emitLog(fmt::format("录入到：{}", targetText(run.target)), "info");
  emitLog(fmt::format("读取到{}个姓名", roster.entries.size()), "info");
  if (!column.filled.empty()) {
    emitLog(fmt::format("已录入 {} / {}：{} {} 里已有的值也算在内", column.filled.size(), roster.entries.size(),
                        entryMode == EntryMode::Symbol ? "符号列" : "成绩列", mode.TargetCol),
            "info");
  }
  if (auto reminder = names::headerReminder(roster)) emitLog(*reminder, "warn");
  if (auto reminder = names::tooLongReminder(roster)) emitLog(*reminder, "warn");

  const names::rosterInfo info = names::buildRosterInfo(roster.entries, roster.rowsByName);
  if (auto reminder = names::duplicatesReminder(info)) emitLog(*reminder, "warn");
  if (auto reminder = names::homophonesReminder(info)) emitLog(*reminder, "warn");
  emitEvent(kEventWhitelist, names::toJson(info));
}

Status App::prepareEngines() {
  const std::string modelDir = deps.modelDir();
  // Decides only whether the message appears; EnsureVAD is called either way.
  if (speech.vad() == nullptr || speech.vadSensitivity() != speech.currentVadSensitivity()) {
    emitLog("正在初始化VAD…", "system");
  }
  if (Status st = speech.EnsureVAD(modelDir); !st) return std::unexpected(engineFailure("无法初始化VAD", st.error()));
  emitLog("已初始化VAD", "success");
  if (!speech.hasRecognizer()) {
    emitLog("正在初始化ASR…", "system");
    if (Status st = speech.InitSpeechRecognition(modelDir); !st) {
      return std::unexpected(engineFailure("无法初始化ASR", st.error()));
    }
    emitLog("已初始化ASR", "success");
  }
  return {};
}

Result<std::shared_ptr<AudioSource>> App::startAudio(const AppConfig& cfg) {
  Result<OpenedSource> opened = openAudioSource(cfg);
  if (!opened) return propagate(opened);
  const std::shared_ptr<AudioSource> source = opened->source;
  audioCapture.store(source);
  if (Status st = source->Start(); !st) {
    // Withdrawn before the release, so a later load of audioCapture does not get a released
    // source.
    audioCapture.store(nullptr);
    source->Release();
    return std::unexpected(Error::wrap(st.error(), "启动录音失败"));
  }
  emitLog(
      fmt::format("开始录音（{}模式·{}）", cfg.InputMode == EntryMode::Symbol ? "录入符号" : "录入成绩", opened->label),
      "info");
  return source;
}

Result<App::OpenedSource> App::openAudioSource(const AppConfig& cfg) {
  if (cfg.AudioInput == AudioInputKind::Phone) {
    // Starts the phone server if none is kept, so a first attempt can fail as not connected and
    // still leave the server up for the phone.
    const PhoneMicInfo info = GetPhoneMicInfo();
    if (!info.Running) return failf("手机麦克风服务不可用: {}", info.Message);
    if (!info.Connected) return fail("手机未连接：请先扫码打开页面并点击“开始拾音”");
    std::shared_ptr<PhoneMicSource> phone;
    {
      // GetPhoneMicInfo has let go of phoneMicMu by now, so stopPhoneMic may have removed the
      // server in between; hence the second null check. The shared pointer keeps the source alive
      // after unlocking.
      std::lock_guard lock(phoneMicMu);
      if (phoneMic) phone = phoneMic->Source();
    }
    if (!phone) return failf("手机麦克风服务不可用: {}", info.Message);
    phone->Reset();  // a run starts with fresh audio, not what was said before
    return OpenedSource{phone, "手机麦克风"};
  }

  Result<std::vector<std::string>> mics = deps.listMicrophones();
  if (!mics) return std::unexpected(Error::wrap(mics.error(), "无法访问音频系统"));
  if (mics->empty()) return fail("未检测到麦克风");
  emitLog("检测到麦克风", "success");
  Result<std::shared_ptr<AudioSource>> mic = deps.openMicrophone();
  if (!mic) return std::unexpected(Error::wrap(mic.error(), "初始化录音失败"));
  return OpenedSource{*mic, "本地麦克风"};
}

void App::startRunTask(const AppConfig& cfg, const ModeConfig& mode, RunRoster run, std::set<std::int64_t> filled,
                       std::shared_ptr<AudioSource> source, std::shared_ptr<ExcelWorker> worker) {
  names::Roster& roster = run.roster;
  // Copied before the original is moved, as the task and BoundSheet both take the row map.
  const RosterByRow rosterCopy = roster.rosterByRow;
  // The task gets pointers to speech and pageEvents and callbacks that capture this, so it must
  // end before the App does. Without a journal folder its keeper is empty.
  const std::shared_ptr<CaptureTask> task = startCaptureTask(captureParams{
      .names = std::move(roster.names),
      .rowsByName = std::move(roster.rowsByName),
      .rosterByRow = std::move(roster.rosterByRow),
      .filledAtStart = std::move(filled),
      .audioCapture = std::move(source),
      .vad = speech.vad(),
      .recognizer = &speech,
      .inputMode = cfg.InputMode,
      .symbol = mode.Symbol,
      .symbolAsText = cfg.SymbolAsText,
      .fullMark = static_cast<double>(cfg.FullMark),
      .absenceWords = cfg.AbsenceWords,
      .askBeforeOverwrite = cfg.AskBeforeOverwrite,
      .targetCol = mode.TargetCol,
      .sheet =
          std::make_shared<BoundSheet>(std::move(worker), run.target,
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
  // A stop clears only captureTask; lastRun still holds the task, so UndoLastWrite works after the
  // stop until the next start.
  captureTask.store(task);
  lastRun.store(task);
}

void App::stopCapturing(bool announce) {
  std::lock_guard lock(startStopMu);
  // Emptied first, so a second stop returns without effect and new manual writes are refused while
  // this one finishes.
  const std::shared_ptr<CaptureTask> task = captureTask.exchange(nullptr);
  if (!task) return;
  runColumns.store(nullptr);
  log::trace("执行停止采集");
  // Waits for the recognition and writes what was queued, reports the
  // questions left open, then ends the run's spreadsheet connection.
  stopCaptureTask(*task);
  // The task holds the same source, so it is stopped only once the task has ended.
  if (const std::shared_ptr<AudioSource> source = audioCapture.exchange(nullptr)) {
    source->Stop();
    source->Release();
  }
  if (announce) {
    const EntryProgress progress = task->progress();
    emitLog(missingLogLine(progress), progress.missing.empty() ? "success" : "warn");
    emitLog("停止录音", "info");
  }
  publishRunState();
}

void App::stopAfterSheetGone() {
  // Assigning to a jthread that is still joinable first waits for it, here with sheetGoneMu held.
  std::lock_guard lock(sheetGoneMu);
  // The task's writer thread tells this; the stop waits for that thread, so it runs on another one.
  sheetGoneStop = std::jthread([this] { StopCapturing(); });
}

void App::joinSheetGoneStop() {
  // Moved out under the lock but joined outside it: the stop waits for the writer thread, which
  // may itself be waiting for sheetGoneMu in stopAfterSheetGone, so joining under the lock could
  // block for good.
  std::jthread stopping;
  {
    std::lock_guard lock(sheetGoneMu);
    stopping = std::move(sheetGoneStop);
  }
  if (stopping.joinable()) stopping.join();
}

}  // namespace quorvel
