#pragma once
// The audio a phone streams to us, kept until the capture task reads it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "capture/audio_source.h"

namespace quorvel {

// 20 s of 16 kHz 16-bit mono: enough to bridge a pause, bounded when nobody reads.
inline constexpr std::size_t kPhoneMicBufferBytes = 640'000;

class PhoneMicSource : public AudioSource {
 public:
  // Appends one received message; when the buffer then holds more than the
  // bound, the oldest surplus goes. Empty messages are ignored.
  void Feed(std::span<const std::uint8_t> bytes);
  // Drops everything buffered, so that a capture run starts with fresh audio.
  void Reset();

  std::vector<std::uint8_t> Read(std::size_t maxBytes) override;
  // The server keeps streaming between capture runs: there is nothing to
  // start, stop or free here.
  Status Start() override { return {}; }
  void Stop() override {}
  void Release() override {}

 private:
  std::mutex mu;
  std::deque<std::uint8_t> buf;  // guarded by mu
};

}  // namespace quorvel
