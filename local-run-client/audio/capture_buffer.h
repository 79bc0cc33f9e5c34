#pragma once
// The local microphone's byte FIFO and the channel selection that feeds it.
// Not synchronised: the owner guards it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel {

// Mono sample bytes, oldest first. When a chunk would overflow the capacity,
// the oldest quarter of the capacity is dropped (or everything, when less
// than that is buffered) and the chunk is appended whole: a stalled reader
// loses the oldest sound first, and appending never fails.
class CaptureBuffer {
 public:
  explicit CaptureBuffer(std::size_t capacity);

  void append(std::span<const std::uint8_t> chunk);
  // Removes and returns the oldest bytes, at most `maxBytes`.
  std::vector<std::uint8_t> take(std::size_t maxBytes);
  std::size_t size() const { return bytes_.size(); }
  // Drops the contents and frees the storage.
  void release();

 private:
  std::size_t capacity_;
  std::vector<std::uint8_t> bytes_;
};

// The first channel of interleaved two-channel signed 16-bit frames, written
// to `mono` (replacing its contents). A trailing part frame gives its first
// sample when that sample is whole.
void keepFirstChannel(std::span<const std::uint8_t> stereo, std::vector<std::uint8_t>& mono);

}  // namespace quorvel
