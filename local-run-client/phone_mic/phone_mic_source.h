#pragma once
// The audio a phone streams to us, kept until the capture task reads it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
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
  // A capture run reads from Start to Stop; the phone is told, so that it
  // sends only then. The server stays up between runs: nothing to free.
  Status Start() override;
  void Stop() override;
  void Release() override {}

  bool Listening() const;
  // Called with the new state by Start and Stop; may be null.
  void SetOnListening(std::function<void(bool listening)> onListening);

 private:
  void setListening(bool on);

  mutable std::mutex mu;
  std::deque<std::uint8_t> buf;           // guarded by mu
  bool listening = false;                 // guarded by mu
  std::function<void(bool)> onListening;  // guarded by mu
};

}  // namespace quorvel
