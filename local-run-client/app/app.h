#pragma once
// App: the application object, alive for the whole process and the one object
// bound to the page. It owns the current settings, the shell context, the
// capture state (the running capture task, its audio source, the phone
// microphone server, the speech engines) and the update state.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/audio_source.h"
#include "capture/capture_task.h"
#include "core/config.h"
#include "feedback/sound_devices.h"
#include "names/roster.h"
#include "phone_mic/phone_mic.h"
#include "platform/shell/shell.h"
#include "sheet/excel_worker.h"
#include "speech/speech_recognition.h"
#include "update/updater.h"

namespace quorvel {

// What App reaches outside itself. The product takes the defaults; tests put
// temporary folders, the in-memory spreadsheet and scripted sources here.
struct AppDeps {
  std::function<std::filesystem::path()> configPath;               // config.json
  std::function<std::filesystem::path()> appDir;                   // the update log, the phone certificate
  std::function<std::string()> modelDir;                           // the speech model files
  std::function<std::filesystem::path()> journalDir;               // the daily journal files of the writes
  std::function<Status(const std::filesystem::path&)> openFolder;  // shows a folder in the file manager
  ExcelWorkerOptions excel;
  // The local microphone: the capture devices, and a source on the default one.
  std::function<Result<std::vector<std::string>>()> listMicrophones;
  std::function<Result<std::shared_ptr<AudioSource>>()> openMicrophone;
  PhoneMicServerOptions phoneMic;
  UpdateSource update;  // the update server and the running version
  std::function<std::optional<std::filesystem::path>()> executablePath;
  // Told where each utterance of a run is on its way to the sheet (benchmarks).
  UtteranceClock utteranceMoments;
  // The device the cues and the read-back play on, and the read-back's voice: opened when a switch
  // first needs them. Without a device the program is silent.
  std::function<Result<std::unique_ptr<SoundOutput>>()> openSoundOutput;
  std::function<Result<std::unique_ptr<Voice>>(SoundOutput&, VoiceFailed)> openVoice;
};
AppDeps defaultAppDeps();

class App {
 public:
  explicit App(AppDeps deps = defaultAppDeps());
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The settings; the sounds they switch on are opened (a device missing
  // before is looked for again, as after a reload of the page).
  AppConfig LoadConfig();
  // Refused while a run is starting or running when it changes that run's
  // entry mode, symbol, columns or start row: the run goes on with the ones
  // it started with, so a change would only seem to take. The sound
  // switches act at once, also on the running run.
  Status SaveConfig(const AppConfig& c);
  std::shared_ptr<const AppConfig> getConfig() const { return config.getConfig(); }

  // The shell's hooks: at start with its context, at close.
  void startup(shell::Context& context);
  void shutdown(shell::Context& context);

  // The shell context, or null before start-up and after shut-down.
  shell::Context* context() const { return ctx.load(); }

  // Sends a line to the page's log panel ("info", "success", "warn", "error", "system").
  void emitLog(std::string_view message, std::string_view level) const;
  // Sends any other event to the page; dropped while no page is there.
  void emitEvent(std::string_view name, const json::Value& payload) const;
  // The same two as a sink for the parts that send events from their own threads.
  EventSink& events() { return pageEvents; }

  // ---- Capture control, manual writes, the phone microphone, the speech engines ----

  // Starts a run; a failed start leaves no spreadsheet connection behind.
  Status StartCapturing();
  // Stops the run, with the log event "停止录音".
  void StopCapturing() { stopCapturing(true); }
  bool IsCapturing() const { return captureTask.load() != nullptr; }
  // What every page shows of the run: whether one runs, its questions, its
  // count and target, whether undo can act, why a sound switch is off; with
  // the version of the state, which each change raises and sends as the
  // run_state event.
  json::Value GetRunState();
  // Answers question `id` of the running run: `choice` 1 to n picks that
  // choice, 0 skips. A question answered already (in another page, by
  // voice) or of a stopped run is refused with the reason.
  Status AnswerQuestion(std::int64_t id, std::int64_t choice);
  bool IsPhoneMicEnabled() const { return true; }
  // The phone microphone's status; the server is started on the first call
  // (and tried again on the next call when it did not start).
  PhoneMicInfo GetPhoneMicInfo();
  // Queue a write into the target column of `row` / of the only row of `name`.
  Status WriteExcelCellAt(std::int64_t row, std::string value);
  Status WriteExcelCell(std::string_view name, std::string value);
  // Takes back the most recent write not yet undone of the running run, or
  // of the last one after its stop until the next start.
  Result<JournalEntry> UndoLastWrite();
  // Shows the folder of the journal files in the file manager, made first
  // when no run has written one yet.
  Status OpenJournalFolder();

  // The engines as the page may reach them. They change only while no run
  // uses them: during a run these are refused.
  Status EnsureVAD(const std::string& modelDir);
  Status InitVAD(const std::string& modelDir);
  Status InitSpeechRecognition(const std::string& modelDir);
  Status ReleaseEngines();

  // ---- Self-update ----

  Result<UpdateInfo> CheckUpdate();
  Status StartUpdate();
  Status ApplyUpdateAndRestart();

 private:
  class PageEvents final : public EventSink {
   public:
    explicit PageEvents(const App& app) : app_(app) {}
    void emit(std::string_view name, const json::Value& payload) override { app_.emitEvent(name, payload); }

   private:
    const App& app_;
  };

  // The settings a run is started with, as it uses them.
  struct RunColumns {
    EntryMode entryMode = EntryMode::Score;
    ModeConfig mode;
    std::int64_t fullMark = kDefaultFullMark;
  };

  struct OpenedSource {
    std::shared_ptr<AudioSource> source;
    std::string_view label;
  };

  // The roster of a run and the sheet it was read from.
  struct RunRoster {
    SheetTarget target;
    names::Roster roster;
  };

  // What a start finds in the column the run writes to.
  struct TargetColumn {
    bool formattedAsText = false;
    std::set<std::int64_t> filled;  // the roster rows whose cell holds a value already
  };

  struct ReleaseUnlessStarted;

  static FeedbackChoice soundsOf(const AppConfig& c);

  // A start in the order it goes; each step fails with what the teacher reads.
  Status startCapturing();
  // Checks the columns of the settings and holds them for the run.
  Result<ModeConfig> fixRunColumns(const AppConfig& cfg);
  Result<RunRoster> readRoster(ExcelWorker& worker, const ModeConfig& mode) const;
  Result<TargetColumn> checkTargetColumn(ExcelWorker& worker, const RunRoster& run, const ModeConfig& mode) const;
  // Tells the page what the run found: the sheet, the roster and its reminders.
  void announceRun(const RunRoster& run, const TargetColumn& column, const ModeConfig& mode, EntryMode entryMode) const;
  // Loads the detector and the recogniser when they are not ready.
  Status prepareEngines();
  Result<std::shared_ptr<AudioSource>> startAudio(const AppConfig& cfg);
  Result<OpenedSource> openAudioSource(const AppConfig& cfg);
  void startRunTask(const AppConfig& cfg, const ModeConfig& mode, RunRoster run, std::set<std::int64_t> filled,
                    std::shared_ptr<AudioSource> source, std::shared_ptr<ExcelWorker> worker);
  // `announce`: send "停止录音"; the shut-down hook stops without it.
  void stopCapturing(bool announce);
  void stopPhoneMic();
  // Runs `change` on the engines under startStopMu unless a run uses them.
  Status changeEngines(const std::function<Status()>& change);
  // Raises the state's version and sends the new state to every page.
  void publishRunState();
  json::Value runState() const;  // stateMu held
  // The run's sheet is gone: the run is stopped from a thread of its own.
  void stopAfterSheetGone();
  // Waits for such a stop, before the object goes or shuts down.
  void joinSheetGoneStop();

  const AppDeps deps;
  std::atomic<shell::Context*> ctx{nullptr};
  mutable PageEvents pageEvents{*this};  // stateless: only forwards to ctx
  ConfigStore config;

  // Lock order: startStopMu before phoneMicMu, never the reverse.
  std::mutex startStopMu;  // serialises start, stop and engine changes
  std::atomic<std::shared_ptr<CaptureTask>> captureTask;
  // The run undo goes to: the running one, or the stopped one until the next start.
  std::atomic<std::shared_ptr<CaptureTask>> lastRun;
  std::atomic<std::shared_ptr<AudioSource>> audioCapture;
  // From the check of a start's columns until the run stops; null otherwise.
  std::atomic<std::shared_ptr<const RunColumns>> runColumns;
  std::mutex phoneMicMu;
  std::unique_ptr<PhoneMicServer> phoneMic;  // guarded by phoneMicMu
  // Guards stateVersion, so that a state and its version are read together.
  // Taken after startStopMu and before the capture task's own locks; the task
  // tells its changes with none of its locks held.
  mutable std::mutex stateMu;
  std::uint64_t stateVersion = 0;
  std::mutex sheetGoneMu;  // guards sheetGoneStop
  std::jthread sheetGoneStop;
  SpeechEngines speech{[this] { return config.getConfig(); }, startStopMu};

  Updater updater;  // guards its own state with updateMu

  // Its lock is taken after stateMu; it tells its changes with none held.
  SoundDevices sounds;
};

}  // namespace quorvel
