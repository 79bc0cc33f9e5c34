// The recognition loop's own cost: ten minutes of speech and silence pushed
// through the capture task with a detector stand-in that replays what the real
// detector found in the same audio, and a recogniser stand-in that costs
// nothing. Reported per second of audio and as a percentage of the real
// detector's cost on the same audio, measured in the same run (goal: under 1 %).
// Run without and with the cues and read-back (their output on SDL's dummy
// driver, the real speech synthesiser): the loop asks, block by block,
// whether the program's own speech is audible, which must not change its cost.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

#include "capture/capture_task.h"
#include "feedback/sound_feedback.h"
#include "speech/speech_recognition.h"
#include "support/speech_fixtures.h"

namespace quorvel {
namespace {

constexpr int kSampleRate = 16000;
constexpr int kSeconds = 600;
constexpr std::size_t kBlock = 512;

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<float> repeatedToSeconds(const std::vector<float>& audio, int seconds) {
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(seconds) * kSampleRate);
  while (out.size() < out.capacity()) {
    const std::size_t n = std::min(audio.size(), out.capacity() - out.size());
    out.insert(out.end(), audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

// What the real detector makes of the audio: the utterances finished after
// each block, and its CPU time.
struct DetectorRun {
  std::map<std::size_t, std::vector<SpeechSegment>> finishedAfterBlock;
  double cpuSeconds = 0;
};

const DetectorRun& realDetectorRun(const std::vector<float>& audio) {
  static const DetectorRun run = [&] {
    DetectorRun r;
    std::mutex startStopMu;
    SpeechEngines engines([] { return nullptr; }, startStopMu);
    if (!engines.InitVAD(testing::speechFixtures().modelDir.string())) return r;
    VoiceDetector& vad = *engines.vad();
    const double before = processCpuSeconds();
    std::size_t blocks = 0;
    for (std::size_t at = 0; at + kBlock <= audio.size(); at += kBlock) {
      vad.AcceptWaveform(std::span(audio).subspan(at, kBlock));
      ++blocks;
      for (; !vad.Empty(); vad.Pop()) r.finishedAfterBlock[blocks].push_back(vad.Front());
    }
    r.cpuSeconds = processCpuSeconds() - before;
    return r;
  }();
  return run;
}

class ReplayDetector : public VoiceDetector {
 public:
  ReplayDetector(const DetectorRun& run, std::size_t totalBlocks) : run_(run), total_(totalBlocks) {}

  void AcceptWaveform(std::span<const float>) override {
    if (auto it = run_.finishedAfterBlock.find(++blocks_); it != run_.finishedAfterBlock.end()) {
      waiting_.insert(waiting_.end(), it->second.begin(), it->second.end());
    }
    if (blocks_ == total_) {
      std::lock_guard lock(mu_);
      allFed_ = true;
      fed_.notify_all();
    }
  }
  bool Empty() override { return waiting_.empty(); }
  SpeechSegment Front() override { return waiting_.front(); }
  void Pop() override { waiting_.erase(waiting_.begin()); }
  void Reset() override {}

  void waitAllFed() {
    std::unique_lock lock(mu_);
    fed_.wait(lock, [&] { return allFed_; });
  }

 private:
  const DetectorRun& run_;
  const std::size_t total_;
  std::size_t blocks_ = 0;
  std::vector<SpeechSegment> waiting_;
  std::mutex mu_;
  std::condition_variable fed_;
  bool allFed_ = false;
};

class FreeRecognizer : public SegmentRecognizer {
 public:
  std::string recognizeSegment(std::span<const float>) override { return testing::speechFixtures().modelText; }
};

class MemorySource : public AudioSource {
 public:
  explicit MemorySource(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  std::vector<std::uint8_t> Read(std::size_t maxBytes) override {
    const std::size_t n = std::min(maxBytes, bytes_.size() - at_);
    std::vector<std::uint8_t> out(bytes_.begin() + at_, bytes_.begin() + at_ + n);
    at_ += n;
    return out;
  }
  void Release() override {}
  Status Start() override { return {}; }
  void Stop() override {}

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

// The loop's diagnostic lines go to /dev/null while it runs: still written,
// but not mixed into the report.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

class DropEvents : public EventSink {
 public:
  void emit(std::string_view, const json::Value&) override {}
};

// Cues and read-back on, on a real output and voice; null when neither can be had.
struct HeardRun {
  std::unique_ptr<SoundOutput> output;
  std::unique_ptr<Voice> voice;
  std::shared_ptr<RunFeedback> feedback;
};

HeardRun heardRun() {
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  HeardRun h;
  Result<std::unique_ptr<SoundOutput>> output = SoundOutput::open();
  if (!output) return h;
  h.output = std::move(*output);
  Result<std::unique_ptr<Voice>> voice = openSystemVoice(*h.output);
  if (!voice) return h;
  h.voice = std::move(*voice);
  h.feedback =
      std::make_shared<SoundFeedback>(FeedbackChoice{.cues = true, .readBack = true}, h.output.get(), h.voice.get());
  return h;
}

void BM_RecognitionLoopTenMinutes(benchmark::State& state) {
  const bool heard = state.range(0) != 0;
  const auto audio = repeatedToSeconds(testing::speechFixtures().pauses, kSeconds);
  const auto bytes = testing::pcm16FromSamples(audio);
  const DetectorRun& detector = realDetectorRun(audio);
  if (detector.cpuSeconds <= 0) {
    state.SkipWithError("detector could not be built");
    return;
  }
  const std::size_t totalBlocks = bytes.size() / kBlockBytes;

  captureParams base;
  for (int i = 0; i < 49; ++i) base.names.push_back(fmt::format("学生{}", i));
  base.names.push_back("张三");
  for (std::size_t i = 0; i < base.names.size(); ++i) {
    const auto row = static_cast<std::int64_t>(i + 2);
    names::RosterEntry e{base.names[i], row, fmt::format("第 {} 行", row)};
    base.rowsByName[e.Name].push_back(e);
    base.rosterByRow[row] = e;
  }
  base.inputMode = EntryMode::Score;
  base.targetCol = std::string("C");  // not the bare literal: GCC 12 warns falsely (-Wrestrict) on it here

  FreeRecognizer recognizer;
  DropEvents events;
  const HeardRun feedback = heard ? heardRun() : HeardRun{};
  if (heard && !feedback.feedback) {
    state.SkipWithError("no sound output or voice");
    return;
  }
  double loopCpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ReplayDetector vad(detector, totalBlocks);
    captureParams p = base;
    p.audioCapture = std::make_shared<MemorySource>(bytes);
    p.vad = &vad;
    p.recognizer = &recognizer;
    p.events = &events;
    p.feedback = feedback.feedback;
    state.ResumeTiming();

    QuietStdout quiet;
    const double before = processCpuSeconds();
    std::shared_ptr<CaptureTask> task = startCaptureTask(std::move(p));
    vad.waitAllFed();
    stopCaptureTask(*task);
    loopCpu += processCpuSeconds() - before;
  }
  const double perAudioSecond = loopCpu / static_cast<double>(state.iterations()) / kSeconds;
  const double detectorPerAudioSecond = detector.cpuSeconds / kSeconds;
  state.counters["loop_us_per_audio_s"] = perAudioSecond * 1e6;
  state.counters["detector_us_per_audio_s"] = detectorPerAudioSecond * 1e6;
  state.counters["loop_pct_of_detector"] = 100.0 * perAudioSecond / detectorPerAudioSecond;
  std::size_t utterances = 0;
  for (const auto& [block, found] : detector.finishedAfterBlock) utterances += found.size();
  state.counters["utterances"] = static_cast<double>(utterances);
}
BENCHMARK(BM_RecognitionLoopTenMinutes)
    ->ArgName("cues_and_read_back")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(5);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
