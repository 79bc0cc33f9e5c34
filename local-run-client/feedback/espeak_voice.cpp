// Linux: espeak-ng renders the text into samples on a thread of its own, and
// the sound output plays them after whatever cue came first.
#include <espeak-ng/espeak_ng.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <iterator>
#include <optional>
#include <thread>

#include "feedback/espeak_render.h"
#include "feedback/voice.h"

namespace quorvel {
namespace {

std::mutex engineMu;  // the engine keeps its state in globals
bool engineReady = false;

// espeak-ng's voice peaks near full scale and is several times louder than
// the cues; scaled so that a read-back is about as loud as the cue before it.
constexpr double kSpeechGain = 0.4;

struct Rendering {
  std::vector<std::int16_t>* out;
  const std::atomic<bool>* cancelled;
};

int collect(short* wav, int count, espeak_EVENT* events) {
  const auto& r = *static_cast<const Rendering*>(events->user_data);
  if (wav != nullptr && count > 0) {
    std::transform(wav, wav + count, std::back_inserter(*r.out),
                   [](short s) { return static_cast<std::int16_t>(std::lround(s * kSpeechGain)); });
  }
  return r.cancelled != nullptr && r.cancelled->load() ? 1 : 0;
}

Status initialiseEngine() {
  if (engineReady) return {};
  espeak_ng_InitializePath(nullptr);
  if (espeak_ng_Initialize(nullptr) != ENS_OK) return fail("无法初始化 espeak-ng 语音合成");
  if (espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr) != ENS_OK) {
    return fail("无法初始化 espeak-ng 的输出");
  }
  if (espeak_ng_GetSampleRate() != kSoundRate)
    return failf("espeak-ng 的采样率 {} 不受支持", espeak_ng_GetSampleRate());
  if (espeak_ng_SetVoiceByName("cmn") != ENS_OK) return fail("espeak-ng 没有普通话语音（cmn）");
  espeak_SetSynthCallback(&collect);
  engineReady = true;
  return {};
}

Result<std::vector<std::int16_t>> renderLocked(std::string_view text, const std::atomic<bool>* cancelled) {
  if (Status st = initialiseEngine(); !st) return propagate(st);
  std::vector<std::int16_t> out;
  Rendering r{&out, cancelled};
  const std::string terminated(text);
  if (espeak_ng_Synthesize(terminated.c_str(), terminated.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                           &r) != ENS_OK) {
    return fail("语音合成失败");
  }
  return out;
}

class EspeakVoice final : public Voice {
 public:
  EspeakVoice(SoundOutput& output, VoiceFailed onFailed)
      : output_(output), onFailed_(std::move(onFailed)), worker_([this](const std::stop_token& s) { run(s); }) {}
  ~EspeakVoice() override {
    worker_.request_stop();
    cv_.notify_all();
  }

  void say(std::string text) override {
    {
      std::lock_guard lock(mu_);
      if (broken_) return;
      next_ = std::move(text);
      cancelled_.store(true);  // the text being rendered is not wanted any more
    }
    cv_.notify_all();
  }

  void stop() override {
    {
      std::lock_guard lock(mu_);
      next_.reset();
      cancelled_.store(true);
      speechEnd_ = {};
    }
    output_.silence();
  }

  bool speaking() const override {
    std::lock_guard lock(mu_);
    return next_.has_value() || rendering_ || std::chrono::steady_clock::now() < speechEnd_;
  }

 private:
  void run(const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, stop, [this] { return next_.has_value(); });
      if (stop.stop_requested() || !next_) return;
      const std::string text = std::move(*next_);
      next_.reset();
      cancelled_.store(false);
      rendering_ = true;
      lock.unlock();
      Result<std::vector<std::int16_t>> pcm = [&] {
        std::lock_guard engine(engineMu);
        return renderLocked(text, &cancelled_);
      }();
      lock.lock();
      rendering_ = false;
      if (cancelled_.load()) continue;  // cut off by a newer text
      if (!pcm) {
        // Said once; nothing is said after, and the microphone is not ignored for it.
        broken_ = true;
        next_.reset();
        lock.unlock();
        if (onFailed_) onFailed_(pcm.error());
        return;
      }
      // Played after the cue that came with it.
      speechEnd_ = output_.play(*pcm, false) + kEchoTail;
    }
  }

  SoundOutput& output_;
  const VoiceFailed onFailed_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<std::string> next_;                    // guarded by mu_
  bool rendering_ = false;                             // guarded by mu_
  bool broken_ = false;                                // guarded by mu_: the engine failed
  std::chrono::steady_clock::time_point speechEnd_{};  // guarded by mu_: with its echo
  std::atomic<bool> cancelled_{false};
  std::jthread worker_;  // last: started once the rest is there
};

}  // namespace

Result<std::vector<std::int16_t>> renderSpeech(std::string_view text) {
  std::lock_guard engine(engineMu);
  return renderLocked(text, nullptr);
}

Result<std::unique_ptr<Voice>> openSystemVoice(SoundOutput& output, VoiceFailed onFailed) {
  {
    std::lock_guard engine(engineMu);
    if (Status st = initialiseEngine(); !st) return propagate(st);
  }
  return std::unique_ptr<Voice>(new EspeakVoice(output, std::move(onFailed)));
}

}  // namespace quorvel
