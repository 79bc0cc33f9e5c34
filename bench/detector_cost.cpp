// The voice detector's cost per second of audio, as a plain program that the
// Linux and the Windows build both make, so that one run can compare the
// speech library on Linux with the same library under Wine
// (scripts/bench-detector.sh). Best of five passes over a minute of speech
// and silence; the fixtures come from QUORVEL_SPEECH_FIXTURES.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "speech/speech_recognition.h"
#include "support/speech_fixtures.h"
#include "utils/utf8.h"

int main() {
  using namespace quorvel;
  constexpr std::size_t kSampleRate = 16000, kBlock = 512, kSeconds = 60;
  const auto& fx = testing::speechFixtures();
  std::vector<float> audio;
  while (audio.size() < kSeconds * kSampleRate) {
    const std::size_t n = std::min(fx.pauses.size(), kSeconds * kSampleRate - audio.size());
    audio.insert(audio.end(), fx.pauses.begin(), fx.pauses.begin() + static_cast<std::ptrdiff_t>(n));
  }
  std::mutex startStopMu;
  SpeechEngines engines([] { return nullptr; }, startStopMu);
  if (Status built = engines.InitVAD(utf8::text(fx.modelDir)); !built) {
    fmt::print(stderr, "the detector could not be built: {}\n", built.error());
    return 1;
  }
  VoiceDetector& vad = *engines.vad();
  double best = 1e300;
  std::size_t utterances = 0;
  for (int pass = 0; pass < 5; ++pass) {
    vad.Reset();
    utterances = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at + kBlock <= audio.size(); at += kBlock) {
      vad.AcceptWaveform(std::span(audio).subspan(at, kBlock));
      for (; !vad.Empty(); vad.Pop()) ++utterances;
    }
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  fmt::print("detector: {:.2f} ms per second of audio ({} utterances in {} s, best of 5)\n", best / kSeconds,
             utterances, kSeconds);
  return 0;
}
