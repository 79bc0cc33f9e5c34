#pragma once
// How strongly a sound holds one frequency (the Goertzel filter), to tell the
// program's cues apart in what it played.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>

namespace quorvel::testing {

// The amplitude of `frequency` in `samples`, in full-scale units (a sine of
// amplitude A at that frequency gives about A).
inline double toneLevel(std::span<const std::int16_t> samples, int sampleRate, double frequency) {
  if (samples.empty()) return 0.0;
  const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (const std::int16_t x : samples) {
    const double s0 = x / 32768.0 + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

}  // namespace quorvel::testing
