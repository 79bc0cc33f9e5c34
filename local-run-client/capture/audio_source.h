#pragma once
// Where the capture task takes its sound from: a byte stream of 16,000 Hz mono
// signed 16-bit little-endian samples in time order.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "utils/error.h"

namespace quorvel {

class AudioSource {
 public:
  virtual ~AudioSource() = default;

  // Removes and returns the oldest buffered bytes, at most `maxBytes`; never
  // blocks. Empty when nothing is buffered yet.
  virtual std::vector<std::uint8_t> Read(std::size_t maxBytes) = 0;
  // Frees everything the source holds; the source is not used again.
  virtual void Release() = 0;
  // Begins delivering audio into the buffer.
  virtual Status Start() = 0;
  // Stops delivering audio; safe when already stopped.
  virtual void Stop() = 0;
};

}  // namespace quorvel
