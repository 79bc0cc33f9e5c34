// The speech engines' cost: the detector on a minute of speech and silence,
// reported as a multiple of real time (goal: 30 or more on one core), and one
// recognition of a 3 s utterance with the synthetic model.
#include <benchmark/benchmark.h>

#include <mutex>

#include "speech/speech_recognition.h"
#include "support/speech_fixtures.h"

namespace quorvel {
namespace {

constexpr int kSampleRate = 16000;
constexpr std::size_t kBlock = 512;

std::vector<float> repeatedToSeconds(const std::vector<float>& audio, int seconds) {
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(seconds) * kSampleRate);
  while (out.size() < out.capacity()) {
    const std::size_t n = std::min(audio.size(), out.capacity() - out.size());
    out.insert(out.end(), audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

void BM_DetectorMinuteOfSpeechAndSilence(benchmark::State& state) {
  const auto& fx = testing::speechFixtures();
  constexpr int kSeconds = 60;
  const auto audio = repeatedToSeconds(fx.pauses, kSeconds);
  std::mutex startStopMu;
  SpeechEngines engines([] { return nullptr; }, startStopMu);
  if (!engines.InitVAD(fx.modelDir.string())) {
    state.SkipWithError("detector could not be built");
    return;
  }
  VoiceDetector& vad = *engines.vad();
  std::size_t utterances = 0;
  for (auto _ : state) {
    vad.Reset();
    for (std::size_t at = 0; at + kBlock <= audio.size(); at += kBlock) {
      vad.AcceptWaveform(std::span(audio).subspan(at, kBlock));
      for (; !vad.Empty(); vad.Pop()) {
        benchmark::DoNotOptimize(vad.Front());
        ++utterances;
      }
    }
  }
  // Seconds of audio per second of CPU time: the multiple of real time.
  state.counters["x_real_time"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["utterances"] = static_cast<double>(utterances) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DetectorMinuteOfSpeechAndSilence)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(5);

void BM_RecognizeThreeSecondUtterance(benchmark::State& state) {
  const auto& fx = testing::speechFixtures();
  const auto utterance =
      std::span(fx.pauses).subspan(static_cast<std::size_t>(fx.utterances[0].first), 3 * kSampleRate);
  std::mutex startStopMu;
  SpeechEngines engines([] { return nullptr; }, startStopMu);
  if (!engines.InitSpeechRecognition(fx.modelDir.string())) {
    state.SkipWithError("recogniser could not be built");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(engines.recognizeSegment(utterance));
  }
}
BENCHMARK(BM_RecognizeThreeSecondUtterance)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
