// Keeping the program's own read-back from becoming an utterance, measured
// with the real detector: the microphone hears the read-back (espeak-ng's
// "张三，九十五", at half level, as a loudspeaker's echo), then the teacher's
// next sentence, starting at several moments around the read-back's end.
// Three ways are compared on the same audio:
//   none:    the detector hears everything;
//   pause:   the capture is paused (silence fed) while the program speaks,
//            plus the echo tail;
//   discard: what the program does: the detector hears everything, and an
//            utterance that began while the program spoke is dropped.
// For each: how many utterances reached the recogniser, and whether the
// teacher's sentence reached it whole, cut (its start lost) or not at all.
// Not a Google Benchmark: it prints a table.
#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "capture/capture_task.h"
#include "feedback/espeak_render.h"
#include "feedback/sound_output.h"
#include "speech/speech_recognition.h"
#include "support/speech_fixtures.h"

namespace quorvel {
namespace {

constexpr int kRate = 16000;
constexpr std::size_t kBlock = 512;
constexpr double kEchoTailSeconds = 0.4;  // as the voice reports its speech

std::vector<float> resampledEcho(const std::vector<std::int16_t>& pcm) {
  std::vector<float> out(pcm.size() * kRate / kSoundRate);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double at = static_cast<double>(i) * kSoundRate / kRate;
    const auto j = static_cast<std::size_t>(at);
    const double f = at - static_cast<double>(j);
    const double a = pcm[j], b = pcm[std::min(j + 1, pcm.size() - 1)];
    out[i] = static_cast<float>(0.5 * (a + (b - a) * f) / 32768.0);
  }
  return out;
}

// The program's speech as the capture task asks for it: block by block.
class ScriptedSpeech final : public RunFeedback {
 public:
  ScriptedSpeech(std::size_t firstBlock, std::size_t endBlock) : first_(firstBlock), end_(endBlock) {}
  void written(std::string_view, std::string_view) override {}
  void undone(std::string_view) override {}
  void waiting(std::string_view) override {}
  void failed() override {}
  void interrupt() override {}
  bool audible() const override {
    const std::size_t block = asked_++;
    return block >= first_ && block < end_;
  }

 private:
  std::size_t first_, end_;
  mutable std::size_t asked_ = 0;
};

class CountingRecognizer final : public SegmentRecognizer {
 public:
  std::string recognizeSegment(std::span<const float> samples) override {
    std::lock_guard lock(mu);
    lengths.push_back(samples.size() - kRingBytes / 2);
    return {};
  }
  std::mutex mu;
  std::vector<std::size_t> lengths;
};

class WholeSource final : public AudioSource {
 public:
  explicit WholeSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<std::uint8_t> Read(std::size_t maxBytes) override {
    std::lock_guard lock(mu);
    const std::size_t n = std::min(maxBytes, bytes_.size() - at_);
    std::vector<std::uint8_t> out(bytes_.begin() + at_, bytes_.begin() + at_ + n);
    at_ += n;
    return out;
  }
  bool drained() {
    std::lock_guard lock(mu);
    return at_ == bytes_.size();
  }
  void Release() override {}
  Status Start() override { return {}; }
  void Stop() override {}

 private:
  std::mutex mu;
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

class DropEvents : public EventSink {
 public:
  void emit(std::string_view, const json::Value&) override {}
};

std::vector<std::size_t> utterancesHeard(SpeechEngines& engines, const std::vector<float>& audio,
                                         std::shared_ptr<RunFeedback> feedback) {
  if (!engines.EnsureVAD(testing::speechFixtures().modelDir.string())) return {};
  CountingRecognizer recognizer;
  DropEvents events;
  auto source = std::make_shared<WholeSource>(testing::pcm16FromSamples(audio));
  captureParams p;
  p.audioCapture = source;
  p.vad = engines.vad();
  p.recognizer = &recognizer;
  p.inputMode = EntryMode::Score;
  p.events = &events;
  p.feedback = std::move(feedback);
  std::shared_ptr<CaptureTask> task = startCaptureTask(std::move(p));
  while (!source->drained()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stopCaptureTask(*task);
  std::lock_guard lock(recognizer.mu);
  return recognizer.lengths;
}

int run() {
  const testing::SpeechFixtures& fx = testing::speechFixtures();
  const auto [from, to] = fx.utterances.at(0);
  const std::vector<float> teacher(fx.pauses.begin() + from, fx.pauses.begin() + to + 1);
  const Result<std::vector<std::int16_t>> spoken = renderSpeech("张三，九十五");
  if (!spoken) {
    fmt::print(stderr, "no speech: {}\n", spoken.error().message());
    return 1;
  }
  const std::vector<float> echo = resampledEcho(*spoken);
  std::mutex startStopMu;
  SpeechEngines engines([] { return nullptr; }, startStopMu);

  fmt::print("read-back {:.2f} s, teacher's sentence {:.2f} s, echo tail {:.1f} s\n",
             static_cast<double>(echo.size()) / kRate, static_cast<double>(teacher.size()) / kRate, kEchoTailSeconds);
  fmt::print("{:>26} | {:^22} | {:^22} | {:^22}\n", "teacher starts", "none", "pause", "discard");
  for (const double offset : {-0.5, 0.1, 0.3, 0.6, 1.0}) {
    const std::size_t echoAt = kRate;  // after 1 s of silence
    const std::size_t echoEnd = echoAt + echo.size();
    const auto teacherAt = static_cast<std::size_t>(static_cast<double>(echoEnd) + offset * kRate);
    std::vector<float> heard(teacherAt + teacher.size() + 2 * kRate, 0.0f);
    for (std::size_t i = 0; i < echo.size(); ++i) heard[echoAt + i] += echo[i];
    for (std::size_t i = 0; i < teacher.size(); ++i) heard[teacherAt + i] += teacher[i];

    const std::size_t firstBlock = echoAt / kBlock;
    const std::size_t endBlock = (echoEnd + static_cast<std::size_t>(kEchoTailSeconds * kRate)) / kBlock + 1;
    std::vector<float> paused = heard;
    std::fill(paused.begin() + static_cast<std::ptrdiff_t>(firstBlock * kBlock),
              paused.begin() + static_cast<std::ptrdiff_t>(std::min(endBlock * kBlock, paused.size())), 0.0f);

    auto describe = [&](const std::vector<std::size_t>& lengths) {
      // The teacher's sentence is the last utterance when it got through at all.
      std::string_view teacherFate = "lost";
      if (!lengths.empty()) {
        const std::size_t last = lengths.back();
        if (last >= teacher.size() + kRate) {
          teacherFate = "merged with echo";
        } else if (last + kRate / 10 >= teacher.size()) {
          teacherFate = "whole";
        } else {
          teacherFate = "cut";
        }
      }
      return fmt::format("{} utt., teacher {}", lengths.size(), teacherFate);
    };
    fmt::print("{:>+20.1f} s end | {:^22} | {:^22} | {:^22}\n", offset,
               describe(utterancesHeard(engines, heard, nullptr)), describe(utterancesHeard(engines, paused, nullptr)),
               describe(utterancesHeard(engines, heard, std::make_shared<ScriptedSpeech>(firstBlock, endBlock))));
  }
  return 0;
}

}  // namespace
}  // namespace quorvel

int main() { return quorvel::run(); }
