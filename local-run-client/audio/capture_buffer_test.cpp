/*
 * Checks the byte queue and the channel selection against tables of sizes. Inputs come from
 * counting(), so an expected result is the same sequence started at another index. Each queue case
 * appends up to two chunks to a new buffer, reads once, then compares the bytes read and the
 * number left.
 */
#include "audio/capture_buffer.h"

#include <numeric>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Bytes 0, 1, 2, ... (mod 256) from `first` on, so that order and loss show.
std::vector<std::uint8_t> counting(std::size_t n, std::size_t first = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

TEST(CaptureBuffer, ReadsAndOverflowFollowTheFifoRules) {
  constexpr std::size_t kCapacity = 16 * 16000;  // 8 s of 16 kHz mono
  struct Case {
    const char* name;
    std::size_t buffered;
    std::size_t chunk;  // appended after the buffered bytes; 0 for none
    std::size_t read;
    std::size_t expectRead;
    std::size_t expectFirst;  // index, in the whole stream, of the first byte read
    std::size_t expectLeft;
  };
  // In the first overflow case 250000 + 6400 exceeds 256000, so 64000 bytes go and reading starts
  // at stream index 64000. An oversized chunk also causes just one drop: 100000 - 64000 + 300000
  // leaves 336000 before the read.
  const Case cases[] = {
      {"nothing buffered", 0, 0, 3200, 0, 0, 0},
      {"more than a read", 4000, 0, 3200, 3200, 0, 800},
      {"less than a read", 1000, 0, 3200, 1000, 0, 0},
      {"overflow drops the oldest quarter", 250000, 6400, 3200, 3200, 64000, 186000 + 6400 - 3200},
      {"overflow with little buffered drops all", 10000, 250000, 3200, 3200, 10000, 250000 - 3200},
      {"a chunk beyond the capacity is kept whole", 100000, 300000, 3200, 3200, 64000, 36000 + 300000 - 3200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureBuffer buffer(kCapacity);
    buffer.append(counting(c.buffered));
    // Counting on from c.buffered makes both chunks one continuous stream, which expectFirst
    // indexes.
    if (c.chunk > 0) buffer.append(counting(c.chunk, c.buffered));
    const auto got = buffer.take(c.read);
    ASSERT_EQ(got.size(), c.expectRead);
    EXPECT_EQ(got, counting(c.expectRead, c.expectFirst));
    EXPECT_EQ(buffer.size(), c.expectLeft);
  }
}

TEST(CaptureBuffer, ReleaseEmptiesForGood) {
  CaptureBuffer buffer(64);
  buffer.append(counting(40));
  buffer.release();
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_TRUE(buffer.take(10).empty());
}

TEST(KeepFirstChannel, TakesTheFirstSampleOfEachFrame) {
  struct Case {
    std::size_t inBytes;
    std::size_t outBytes;
  };
  for (const auto& c : {Case{640, 320}, Case{0, 0}, Case{4, 2}, Case{6, 4}, Case{5, 2}, Case{3, 2}, Case{1, 0}}) {
    SCOPED_TRACE(c.inBytes);
    const auto stereo = counting(c.inBytes);
    // Old contents that must disappear, even when the input is too short to give a sample.
    std::vector<std::uint8_t> mono{9, 9, 9};
    keepFirstChannel(stereo, mono);
    ASSERT_EQ(mono.size(), c.outBytes);
    for (std::size_t i = 0; i < mono.size(); ++i) {
      // Output bytes 2 and 3 come from input bytes 4 and 5, the start of the second frame.
      EXPECT_EQ(mono[i], stereo[(i / 2) * 4 + i % 2]) << i;
    }
  }
}

}  // namespace
}  // namespace quorvel
