/*
 * Computes each cue as a sine wave from a small table of pitch, tone length, tone count and gap.
 * renderCue turns the table's seconds into sample counts at the caller's rate and writes the tones
 * with silence between them. cueFrequency reads the same table, so the pitch it tells is the pitch
 * played.
 */
#include "feedback/cue_tones.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel {
namespace {

constexpr double kLevel = 0.12;  // of full scale: quiet beside a voice
constexpr double kFadeSeconds = 0.008;

struct CueShape {
  double frequency;
  double toneSeconds;
  int tones;
  double gapSeconds;
};

CueShape shapeOf(Cue cue) {
  switch (cue) {
    case Cue::Written: return {1320.0, 0.09, 1, 0.0};
    case Cue::Waiting: return {880.0, 0.08, 2, 0.07};
    case Cue::Failed: return {330.0, 0.25, 1, 0.0};
  }
  return {1320.0, 0.09, 1, 0.0};
}

}  // namespace

double cueFrequency(Cue cue) { return shapeOf(cue).frequency; }

std::vector<std::int16_t> renderCue(Cue cue, int sampleRate) {
  const CueShape shape = shapeOf(cue);
  const auto toneLength = static_cast<std::size_t>(shape.toneSeconds * sampleRate);
  const auto gapLength = static_cast<std::size_t>(shape.gapSeconds * sampleRate);
  const auto fade = static_cast<std::size_t>(kFadeSeconds * sampleRate);
  std::vector<std::int16_t> out;
  out.reserve(shape.tones * (toneLength + gapLength));
  for (int t = 0; t < shape.tones; ++t) {
    if (t > 0) out.insert(out.end(), gapLength, 0);
    for (std::size_t i = 0; i < toneLength; ++i) {
      // At 16000 samples a second the fade is 128 samples: sample 64 has half the level, the last
      // sample 1/128 of it.
      const double edge = std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(toneLength - i) / fade});
      const double phase = 2.0 * std::numbers::pi * shape.frequency * static_cast<double>(i) / sampleRate;
      out.push_back(static_cast<std::int16_t>(std::lround(32767.0 * kLevel * edge * std::sin(phase))));
    }
  }
  return out;
}

}  // namespace quorvel
