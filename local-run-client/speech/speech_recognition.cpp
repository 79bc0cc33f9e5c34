/*
 * Builds, resets and frees the two sherpa-onnx engines and runs the recogniser on one utterance at
 * a time. A build first makes sure the model files exist, then fills a settings record, checks the
 * library version and the files themselves, and only then calls the library; a failure at any of
 * these steps returns an error with its cause inside. Each engine sits in a smart pointer whose
 * null state means "not built", which EnsureVAD and recognizeSegment test before use.
 */
#include "speech/speech_recognition.h"
#include "utils/log.h"
#include "utils/utf8.h"

#include <cstring>
#include <utility>

#include "core/app_dir.h"
#include "platform/sherpa/c_api.h"
#include "speech/model_files.h"
#include "speech/speech_engine_config.h"

namespace quorvel {
namespace {

// The recogniser stacks 7 feature frames (25 ms windows every 10 ms) and reads
// past its buffer when it gets fewer: 400 + 6 x 160 samples, 85 ms. Nothing
// shorter can hold a word anyway.
constexpr std::size_t kShortestRecognizable = 400 + 6 * 160;

// The library's detector behind the capture task's interface.
class SherpaVoiceDetector final : public VoiceDetector {
 public:
  // Takes ownership of the handle, which createDetector has already found not to be null. Copying
  // is deleted because two objects would destroy the same handle.
  explicit SherpaVoiceDetector(const SherpaOnnxVoiceActivityDetector* handle) : handle_(handle) {}
  ~SherpaVoiceDetector() override { SherpaOnnxDestroyVoiceActivityDetector(handle_); }
  SherpaVoiceDetector(const SherpaVoiceDetector&) = delete;
  SherpaVoiceDetector& operator=(const SherpaVoiceDetector&) = delete;

  void AcceptWaveform(std::span<const float> samples) override {
    SherpaOnnxVoiceActivityDetectorAcceptWaveform(handle_, samples.data(), static_cast<int32_t>(samples.size()));
  }

  bool Empty() override { return SherpaOnnxVoiceActivityDetectorEmpty(handle_) != 0; }

  // The library's segment is a copy of its own; it is copied once more and
  // freed at once, so nothing of the library's outlives this call.
  SpeechSegment Front() override {
    // An empty queue gives a default segment, so the library is never asked for a front that is
    // not there.
    if (Empty()) return {};
    const SherpaOnnxSpeechSegment* segment = SherpaOnnxVoiceActivityDetectorFront(handle_);
    if (segment == nullptr) return {};
    SpeechSegment copy{segment->start, std::vector<float>(segment->samples, segment->samples + segment->n)};
    SherpaOnnxDestroySpeechSegment(segment);
    return copy;
  }

  // The library's queue must not be popped when empty.
  void Pop() override {
    if (!Empty()) SherpaOnnxVoiceActivityDetectorPop(handle_);
  }

  void Reset() override { SherpaOnnxVoiceActivityDetectorReset(handle_); }

 private:
  const SherpaOnnxVoiceActivityDetector* handle_;
};

// The version comes first: with another release the record's layout might differ, and the library
// would read its fields from the wrong places.
Result<std::unique_ptr<VoiceDetector>> createDetector(VadSettings& settings) {
  if (auto ok = checkSpeechLibraryVersion(SherpaOnnxGetVersionStr()); !ok) return propagate(ok);
  if (auto ok = checkOnnxModelFile(settings.modelFile()); !ok) return propagate(ok);
  const auto* handle = SherpaOnnxCreateVoiceActivityDetector(&settings.record(), kVadBufferSeconds);
  if (handle == nullptr) return failf("语音库未能加载模型: {}", settings.modelFile());
  return std::make_unique<SherpaVoiceDetector>(handle);
}

// The result is a raw pointer that the caller owns; InitSpeechRecognition hands it to recognizer_
// at once. The tokens file is plain text, so it gets the general file check and not the ONNX one.
Result<const SherpaOnnxOfflineRecognizer*> createRecognizer(RecognizerSettings& settings) {
  if (auto ok = checkSpeechLibraryVersion(SherpaOnnxGetVersionStr()); !ok) return propagate(ok);
  if (auto ok = checkOnnxModelFile(settings.modelFile()); !ok) return propagate(ok);
  if (auto ok = checkModelFile(settings.tokensFile()); !ok) return propagate(ok);
  const auto* handle = SherpaOnnxCreateOfflineRecognizer(&settings.record());
  if (handle == nullptr) return failf("语音库未能加载模型: {}", settings.modelFile());
  return handle;
}

// Lets a unique_ptr free the stream on every return path of recognizeSegment.
struct StreamDeleter {
  void operator()(const SherpaOnnxOfflineStream* s) const { SherpaOnnxDestroyOfflineStream(s); }
};

struct ResultDeleter {
  void operator()(const SherpaOnnxOfflineRecognizerResult* r) const { SherpaOnnxDestroyOfflineRecognizerResult(r); }
};

}  // namespace

std::string getModelDir(const std::filesystem::path& appDir) {
  for (const char* name : {kVadModelFile, kRecognizerModelFile, kTokensFile}) {
    // One file is enough to choose the folder. A failed look-up must not count as a find, and its
    // type need not be not_found, hence the extra test of ec.
    std::error_code ec;
    // Any kind of entry counts, even a dangling link.
    if (std::filesystem::symlink_status(appDir / name, ec).type() != std::filesystem::file_type::not_found && !ec) {
      return utf8::text(appDir);
    }
  }
  return ".";
}

std::string getModelDir() { return getModelDir(getAppDir()); }

// Unlike getModelDir, this follows links, so a dangling link counts as missing, and so does a file
// whose look-up fails.
Status requireModelFiles(const std::string& modelDir, std::initializer_list<const char*> fileNames) {
  std::string missing;
  for (const char* name : fileNames) {
    std::error_code ec;
    if (std::filesystem::exists(utf8::path(modelPath(modelDir, name)), ec)) continue;
    if (!missing.empty()) missing += "、";
    missing += name;
  }
  if (missing.empty()) return {};
  std::error_code ec;
  std::filesystem::path folder = modelDir == "." ? getAppDir() : utf8::path(modelDir);
  // The message should show a full path; if none can be worked out, the folder is named as it
  // stands.
  if (auto absolute = std::filesystem::absolute(folder, ec); !ec) folder = absolute;
  return failf("缺少模型文件 {}，应放在文件夹 {}", missing, utf8::text(folder));
}

// A straight line from 0.7 at 1 to 0.4 at 100: a sensitivity of 50 gives 0.7 - 49 x 0.3 / 99,
// about 0.5515.
float vadThreshold(std::int64_t sensitivity) {
  // Single precision, in this order, so that the printed and used values are stable.
  const float steps = static_cast<float>(sensitivity - 1);
  return 0.7f - steps * 0.3f / 99.0f;
}

Status checkSpeechLibraryVersion(const char* reported) {
  // strcmp must not be given null, so that test stands first.
  if (reported == nullptr || std::strcmp(reported, sherpa::kSherpaOnnxVersion) != 0) {
    return failf("语音识别库版本为 {}，本程序需要 {}", reported == nullptr ? "未知" : reported,
                 sherpa::kSherpaOnnxVersion);
  }
  return {};
}

void SpeechEngines::RecognizerDeleter::operator()(const SherpaOnnxOfflineRecognizer* r) const {
  SherpaOnnxDestroyOfflineRecognizer(r);
}

// The mutex is kept by reference and must outlive this object. The settings are fetched anew at
// each look-up, so a changed sensitivity is noticed by the next EnsureVAD.
SpeechEngines::SpeechEngines(ConfigSource currentConfig, std::mutex& startStopMu)
    : currentConfig_(std::move(currentConfig)), startStopMu_(startStopMu) {}

SpeechEngines::~SpeechEngines() { releaseEngines(); }

std::int64_t SpeechEngines::currentVadSensitivity() const {
  // One snapshot serves both the test and the returned value, and stays alive here even if the
  // settings are replaced meanwhile.
  const auto config = currentConfig_();
  if (config == nullptr || config->Sensitivity <= 0) return kDefaultSensitivity;
  return config->Sensitivity;
}

Status SpeechEngines::EnsureVAD(const std::string& modelDir) {
  if (vad_ != nullptr && currentVadSensitivity() == vadSensitivity_) {
    vad_->Reset();
    return {};
  }
  return InitVAD(modelDir);
}

// The old detector goes first, so after a failure vad_ is null and the next EnsureVAD builds
// again. Pointers obtained from vad() end here.
Status SpeechEngines::InitVAD(const std::string& modelDir) {
  vad_.reset();
  // Read once, so that the threshold and the remembered sensitivity belong together even if the
  // setting changes during the build.
  const std::int64_t sensitivity = currentVadSensitivity();
  const float threshold = vadThreshold(sensitivity);
  log::trace("[VAD] VAD 灵敏度: {}, 阈值: {:.2f}", sensitivity, threshold);

  if (auto ok = requireModelFiles(modelDir, {kVadModelFile}); !ok) {
    return std::unexpected(Error::withCause("创建 VoiceActivityDetector 失败", std::move(ok.error())));
  }
  VadSettings settings(modelDir, threshold);
  auto created = createDetector(settings);
  if (!created) return std::unexpected(Error::withCause("创建 VoiceActivityDetector 失败", std::move(created.error())));
  vad_ = std::move(*created);
  vadSensitivity_ = sensitivity;
  vad_->Reset();
  return {};
}

Status SpeechEngines::InitSpeechRecognition(const std::string& modelDir) {
  // Freed before the new one loads, so two models are not held at once. If the build fails,
  // recognizeSegment gives empty text.
  recognizer_.reset();
  if (auto ok = requireModelFiles(modelDir, {kRecognizerModelFile, kTokensFile}); !ok) {
    return std::unexpected(Error::withCause("创建 OfflineRecognizer 失败", std::move(ok.error())));
  }
  RecognizerSettings settings(modelDir);
  auto created = createRecognizer(settings);
  if (!created) return std::unexpected(Error::withCause("创建 OfflineRecognizer 失败", std::move(created.error())));
  recognizer_.reset(*created);
  return {};
}

// The mutex is not recursive: code that already holds it must call releaseEngines instead.
void SpeechEngines::ReleaseEngines() {
  std::lock_guard lock(startStopMu_);
  releaseEngines();
}

void SpeechEngines::releaseEngines() {
  vad_.reset();
  recognizer_.reset();
  // currentVadSensitivity does not return 0, so this value matches no real setting.
  vadSensitivity_ = 0;
}

std::string SpeechEngines::recognizeSegment(std::span<const float> samples) {
  if (recognizer_ == nullptr) {
    log::trace("识别器未初始化，跳过识别");
    return {};
  }
  // 1359 samples give empty text, 1360 are decoded.
  if (samples.size() < kShortestRecognizable) return {};
  // Each utterance gets a stream of its own, so no audio carries over from the one before.
  std::unique_ptr<const SherpaOnnxOfflineStream, StreamDeleter> stream(
      SherpaOnnxCreateOfflineStream(recognizer_.get()));
  if (stream == nullptr) {
    log::trace("创建 OfflineStream 失败");
    return {};
  }
  SherpaOnnxAcceptWaveformOffline(stream.get(), kSpeechSampleRate, samples.data(),
                                  static_cast<int32_t>(samples.size()));
  // The whole utterance must be in the stream before decoding, and the result is read only after
  // it.
  SherpaOnnxDecodeOfflineStream(recognizer_.get(), stream.get());
  std::unique_ptr<const SherpaOnnxOfflineRecognizerResult, ResultDeleter> result(
      SherpaOnnxGetOfflineStreamResult(stream.get()));
  if (result == nullptr || result->text == nullptr) return {};
  // The text is copied into the returned string before the result that holds it is freed.
  return result->text;
}

}  // namespace quorvel
