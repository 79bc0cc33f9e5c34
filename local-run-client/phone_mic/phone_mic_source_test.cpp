/*
 * Checks the queue from outside, through Feed, Read and Reset: order, partial reads, the size
 * bound and emptying. The fed bytes carry recognisable values, so the ends of what is read show
 * which part was dropped.
 */
#include "phone_mic/phone_mic_source.h"

#include <gtest/gtest.h>

#include <numeric>

namespace quorvel {
namespace {

// Counts up from `first` and wraps after 255.
std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(PhoneMicSourceTest, ReadTakesTheOldestBytesUpToTheLimit) {
  PhoneMicSource src;
  EXPECT_TRUE(src.Read(3200).empty());
  const auto fed = bytes(4000, 0);
  src.Feed(fed);
  src.Feed({});
  EXPECT_EQ(src.Read(3200), std::vector<std::uint8_t>(fed.begin(), fed.begin() + 3200));
  // 4,000 fed less 3,200 read leaves 800: a short read returns what there is.
  EXPECT_EQ(src.Read(3200).size(), 800u);
  EXPECT_TRUE(src.Read(3200).empty());
}

TEST(PhoneMicSourceTest, TwentyFiveSecondsUnreadKeepExactlyTheNewestTwentyAndResetEmpties) {
  PhoneMicSource src;
  // 250 messages of 3,200 bytes, each filled with its own number.
  for (int i = 0; i < 250; ++i) src.Feed(std::vector<std::uint8_t>(3200, static_cast<std::uint8_t>(i)));
  const auto all = src.Read(1'000'000);
  ASSERT_EQ(all.size(), kPhoneMicBufferBytes);
  // 800,000 bytes fed exceed the bound by 160,000, which is 50 messages, so number 50 is now the
  // oldest.
  EXPECT_EQ(all.front(), 50);  // the first 5 s are gone
  EXPECT_EQ(all.back(), 249);

  for (int i = 0; i < 250; ++i) src.Feed(std::vector<std::uint8_t>(3200, 1));
  src.Reset();
  EXPECT_TRUE(src.Read(3200).empty());
}

TEST(PhoneMicSourceTest, OneOversizedFeedKeepsItsTailAndIgnoresAlignment) {
  PhoneMicSource src;
  src.Feed(bytes(3, 0));
  std::vector<std::uint8_t> big(kPhoneMicBufferBytes + 1);
  big.back() = 7;
  src.Feed(big);
  const auto all = src.Read(kPhoneMicBufferBytes + 10);
  ASSERT_EQ(all.size(), kPhoneMicBufferBytes);
  EXPECT_EQ(all.back(), 7);
  // 3 + 640,001 bytes are 4 too many: the three small ones and the first zero of `big` go.
  EXPECT_EQ(all.front(), 0);
  EXPECT_TRUE(src.Start());
}

}  // namespace
}  // namespace quorvel
