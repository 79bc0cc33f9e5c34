/*
 * A vector serves as the queue: append adds at the back, while take and an overflow erase from the
 * front, shifting the remaining bytes down.
 */
#include "audio/capture_buffer.h"

#include <algorithm>

namespace quorvel {

CaptureBuffer::CaptureBuffer(std::size_t capacity) : capacity_(capacity) { bytes_.reserve(capacity); }

void CaptureBuffer::append(std::span<const std::uint8_t> chunk) {
  if (bytes_.size() + chunk.size() > capacity_) {
    const std::size_t quarter = capacity_ / 4;
    // With a capacity of 256000 the quarter is 64000: 250000 buffered bytes shrink to 186000, but
    // 10000 are dropped entirely.
    const std::size_t drop = bytes_.size() > quarter ? quarter : bytes_.size();
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
}

std::vector<std::uint8_t> CaptureBuffer::take(std::size_t maxBytes) {
  const std::size_t k = std::min(maxBytes, bytes_.size());
  if (k == 0) return {};
  const auto end = bytes_.begin() + static_cast<std::ptrdiff_t>(k);
  std::vector<std::uint8_t> out(bytes_.begin(), end);
  bytes_.erase(bytes_.begin(), end);
  return out;
}

// clear() would keep the allocation; swapping with an empty temporary frees it.
void CaptureBuffer::release() { std::vector<std::uint8_t>().swap(bytes_); }

void keepFirstChannel(std::span<const std::uint8_t> stereo, std::vector<std::uint8_t>& mono) {
  constexpr std::size_t kFrameBytes = 4;
  constexpr std::size_t kSampleBytes = 2;
  mono.clear();
  // Only the first sample must fit: 6 bytes give samples at 0 and 4, 5 bytes just the one at 0.
  for (std::size_t i = 0; i + kSampleBytes <= stereo.size(); i += kFrameBytes) {
    mono.push_back(stereo[i]);
    mono.push_back(stereo[i + 1]);
  }
}

}  // namespace quorvel
