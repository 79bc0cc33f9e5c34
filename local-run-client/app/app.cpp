#include "app/app.h"

#include "app/listen_ports.h"
#include "audio/audio_capture.h"
#include "core/app_dir.h"
#include "core/version.h"
#include "platform/os/desktop_open.h"
#include "platform/os/process.h"
#include "update/apply/folders.h"
#include "utils/log.h"

namespace quorvel {

AppDeps defaultAppDeps() {
  AppDeps d;
  d.configPath = getConfigPath;
  d.appDir = getAppDir;
  d.modelDir = [] { return getModelDir(); };
  d.journalDir = [] { return updateapply::DataDir() / "journal"; };
  // An opener that finds no file manager says so within a moment.
  d.openFolder = [](const std::filesystem::path& dir) { return os::openWithDesktop(dir, std::chrono::seconds(3)); };
  d.listMicrophones = GetAvailableMicrophones;
  d.openMicrophone = []() -> Result<std::shared_ptr<AudioSource>> {
    auto mic = NewAudioCapture(SampleFormat::S16, 1, 16000);
    if (!mic) return propagate(mic);
    return std::shared_ptr<AudioSource>(std::move(*mic));
  };
  d.phoneMic.firstPort = portFromEnvironment(kTestPhonePortVariable, kPhoneMicFirstPort);
  d.update = {defaultManifestURL(), GetAppVersion(), {}};
  d.executablePath = os::executablePath;
  d.openSoundOutput = SoundOutput::open;
  d.openVoice = openSystemVoice;
  return d;
}

App::App(AppDeps d)
    : deps(std::move(d)),
      config(deps.configPath, [this](std::string_view message) { emitLog(message, "warn"); }),
      updater(deps.update, UpdaterHooks{.appDir = deps.appDir,
                                        .executablePath = deps.executablePath,
                                        .isCapturing = [this] { return IsCapturing(); },
                                        .quitApp =
                                            [this] {
                                              if (shell::Context* c = context()) c->quit();
                                            },
                                        .events = &pageEvents}),
      sounds(SoundOpeners{.output = deps.openSoundOutput,
                          .voice = deps.openVoice,
                          .warn = [this](std::string_view line) { emitLog(line, "warn"); },
                          .missingChanged = [this] { publishRunState(); }}) {}

// A run or a phone server still there when the object goes (the shell never
// called the shut-down hook) is ended before the engines it uses.
App::~App() {
  joinSheetGoneStop();
  stopCapturing(false);
  stopPhoneMic();
}

void App::startup(shell::Context& context) {
  ctx.store(&context);
  updater.cleanupUpdateArtifacts();
}

void App::shutdown(shell::Context&) {
  log::step("开始退出清理");
  joinSheetGoneStop();
  stopCapturing(false);
  lastRun.store(nullptr);
  log::step("已停止音频采集");
  stopPhoneMic();
  log::step("已释放 {} 资源", automation::platformSpreadsheetName());
  // No run is left, so this cannot be refused.
  (void)ReleaseEngines();
  log::step("退出清理完成");
  // The shell ends after this hook; nothing may reach it afterwards.
  ctx.store(nullptr);
}

void App::emitLog(std::string_view message, std::string_view level) const {
  quorvel::emitLog(pageEvents, message, level);
}

void App::emitEvent(std::string_view name, const json::Value& payload) const {
  if (shell::Context* c = ctx.load()) c->emit(name, payload);
}

}  // namespace quorvel
