#pragma once
// The default audio output device (SDL2), fed from a buffer of our own so
// that a cue or a spoken text is handed over at once and an older one can be
// cut off by a newer one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace quorvel {

inline constexpr int kSoundRate = 22050;  // the speech synthesiser's own rate: no resampling

class SoundOutput {
 public:
  // Told on the audio thread when the first sample of a sound leaves for the device.
  using Started = std::function<void()>;

  // Opens the default output device at kSoundRate, mono; fails when there is none.
  static Result<std::unique_ptr<SoundOutput>> open();
  ~SoundOutput();
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

  // Adds a sound after what is still to play; `cut` drops that first.
  // Returns about when its last sample will have left the speaker.
  std::chrono::steady_clock::time_point play(std::span<const std::int16_t> samples, bool cut, Started started = {});
  // Drops everything not yet played.
  void silence();

 private:
  SoundOutput() = default;
  static void feed(void* self, std::uint8_t* out, int bytes);

  std::uint32_t device_ = 0;
  mutable std::mutex mu_;
  std::vector<std::int16_t> queue_;                      // guarded by mu_
  std::size_t played_ = 0;                               // how much of queue_ went out
  std::vector<std::pair<std::size_t, Started>> starts_;  // sounds not yet begun: where they begin in queue_
};

}  // namespace quorvel
