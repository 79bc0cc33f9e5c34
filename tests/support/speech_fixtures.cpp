/*
 * Loads spoken samples, the bounds of their utterances and the model's text from a folder. When
 * QUORVEL_SPEECH_FIXTURES is not set, a bash script fills a temporary folder first. The result is
 * built once per process and shared by reference, and a failed script or an empty part throws. The
 * two PCM functions convert with the same scale, 32768.
 */
#include "support/speech_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "support/temp_dir.h"

namespace quorvel::testing {
namespace {

void make(const std::filesystem::path& dir) {
  const std::string command =
      fmt::format("bash '{}' '{}' '{}'", QUORVEL_SPEECH_FIXTURE_SCRIPT, dir.string(), QUORVEL_SILERO_MODEL);
  if (std::system(command.c_str()) != 0) throw std::runtime_error("making the speech fixtures failed: " + command);
}

SpeechFixtures load(const std::filesystem::path& dir) {
  SpeechFixtures f;
  f.modelDir = dir / "model";
  f.modelText = readText(dir / "model-text.txt");
  f.pauses = samplesFromPcm16(readText(dir / "pauses.pcm"));
  std::ifstream bounds(dir / "utterances.txt");
  for (std::int64_t first = 0, last = 0; bounds >> first >> last;) f.utterances.emplace_back(first, last);
  if (f.pauses.empty() || f.utterances.empty() || f.modelText.empty()) {
    throw std::runtime_error("no speech fixtures in " + dir.string());
  }
  return f;
}

}  // namespace

const SpeechFixtures& speechFixtures() {
  static const SpeechFixtures fixtures = [] {
    // Under CTest the fixtures are made once for all test processes.
    if (const char* shared = std::getenv("QUORVEL_SPEECH_FIXTURES")) return load(shared);
    // Static because modelDir in the result points into this folder, which must outlive the call.
    static TempDir dir;
    make(dir.path());
    return load(dir.path());
  }();
  return fixtures;
}

std::vector<float> samplesFromPcm16(const std::string& bytes) {
  // An odd last byte is dropped by the division.
  std::vector<float> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto lo = static_cast<std::uint8_t>(bytes[2 * i]);
    const auto hi = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    // The bytes 00 80 make 0x8000, which is -32768 as a signed value and so -1.0.
    out[i] = static_cast<float>(static_cast<std::int16_t>(lo | (hi << 8))) / 32768.0f;
  }
  return out;
}

std::vector<std::uint8_t> pcm16FromSamples(std::span<const float> samples) {
  std::vector<std::uint8_t> out;
  out.reserve(samples.size() * 2);
  for (float f : samples) {
    // 1.0 scales to 32768, one more than 16 bits hold; without the clamp it would turn into
    // -32768.
    const long scaled = std::clamp(std::lround(f * 32768.0f), -32768L, 32767L);
    const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
    out.push_back(static_cast<std::uint8_t>(s & 0xff));
    out.push_back(static_cast<std::uint8_t>(s >> 8));
  }
  return out;
}

}  // namespace quorvel::testing
