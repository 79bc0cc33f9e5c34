#pragma once
// The two speech engines: the voice activity detector that cuts the audio into
// utterances, and the offline recogniser that turns one utterance into text.
// The detector is rebuilt only when the user's sensitivity changed and
// otherwise reset; the recogniser is built once and kept.
//
// Locking: only the capture start (holding startStopMu) and ReleaseEngines
// change the engines; the capture task uses them from its own thread, without
// a lock, while it runs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "capture/segment_recognizer.h"
#include "capture/voice_detector.h"
#include "core/config.h"
#include "utils/error.h"

struct SherpaOnnxOfflineRecognizer;

namespace quorvel {

// The folder with the three model files: `appDir` when any of them exists
// there, otherwise "." (the working directory).
std::string getModelDir(const std::filesystem::path& appDir);
// getModelDir of the program folder.
std::string getModelDir();

// Fails, naming every file of `fileNames` that `modelDir` lacks and the
// folder they belong in. A `modelDir` of "." means the program folder held
// none of them (getModelDir), so the program folder is named then.
Status requireModelFiles(const std::string& modelDir, std::initializer_list<const char*> fileNames);

// The detector threshold for a sensitivity; higher sensitivity, lower threshold.
float vadThreshold(std::int64_t sensitivity);

// The library must be the release whose records this program declares:
// `reported` is the version the loaded library gives (null when it gives none).
Status checkSpeechLibraryVersion(const char* reported);

class SpeechEngines final : public SegmentRecognizer {
 public:
  using ConfigSource = std::function<std::shared_ptr<const AppConfig>()>;

  // `currentConfig` gives the current settings (or none); `startStopMu` is the
  // lock that ReleaseEngines takes.
  SpeechEngines(ConfigSource currentConfig, std::mutex& startStopMu);
  ~SpeechEngines() override;
  SpeechEngines(const SpeechEngines&) = delete;
  SpeechEngines& operator=(const SpeechEngines&) = delete;

  // Makes sure a detector built for the current sensitivity exists, and resets it.
  Status EnsureVAD(const std::string& modelDir);
  // Builds a new detector, replacing any old one.
  Status InitVAD(const std::string& modelDir);
  // Builds a new recogniser, replacing any old one.
  Status InitSpeechRecognition(const std::string& modelDir);
  // Frees both engines while holding startStopMu.
  void ReleaseEngines();
  // Frees both engines; the caller holds startStopMu.
  void releaseEngines();

  // The sensitivity of the current settings; the default when there are none or it is not positive.
  std::int64_t currentVadSensitivity() const;

  // Empty text without a recogniser, and for lists shorter than 85 ms, which
  // the library cannot take safely.
  std::string recognizeSegment(std::span<const float> samples) override;

  // The detector, or null. Valid until the next build or release.
  VoiceDetector* vad() const { return vad_.get(); }
  bool hasRecognizer() const { return recognizer_ != nullptr; }
  // The sensitivity the detector was built with; 0 after a release.
  std::int64_t vadSensitivity() const { return vadSensitivity_; }

 private:
  struct RecognizerDeleter {
    void operator()(const SherpaOnnxOfflineRecognizer* r) const;
  };

  ConfigSource currentConfig_;
  std::mutex& startStopMu_;
  std::unique_ptr<VoiceDetector> vad_;
  std::unique_ptr<const SherpaOnnxOfflineRecognizer, RecognizerDeleter> recognizer_;
  std::int64_t vadSensitivity_ = 0;
};

}  // namespace quorvel
