// The speech engines as the page and the tools may reach them: changed only
// while no run uses them.
#include "app/app.h"

namespace quorvel {

Status App::changeEngines(const std::function<Status()>& change) {
  std::lock_guard lock(startStopMu);
  // The running task feeds the detector and calls the recogniser without a lock.
  if (captureTask.load()) return fail("录音进行中，请先停止录音");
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
  return changeEngines([&] {
    speech.releaseEngines();
    return Status{};
  });
}

}  // namespace quorvel
