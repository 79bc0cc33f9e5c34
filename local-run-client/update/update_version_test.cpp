/*
 * Checks how version text is split into numbers and how two versions are ordered.
 */
#include "update/update_version.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(UpdateVersion, ParsesNumbersAndIgnoresSuffixes) {
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(parseVersion("v1.2.3-beta"), (V{1, 2, 3}));
  EXPECT_EQ(parseVersion(" V2.0+build.7 "), (V{2, 0}));
  EXPECT_EQ(parseVersion("vV3"), (V{3}));
  // Spaces around a part are trimmed, and "x" is no number, so it reads as 0.
  EXPECT_EQ(parseVersion("1. 4 .x"), (V{1, 4, 0}));
  EXPECT_EQ(parseVersion(""), (V{0}));
  // The first part exceeds 64 bits and reads as 0; the part after it still counts.
  EXPECT_EQ(parseVersion("99999999999999999999.1"), (V{0, 1}));
}

TEST(UpdateVersion, ComparesElementByElement) {
  struct Case {
    const char *a, *b;
    int want;
  };
  const Case cases[] = {
      {"1.10.0", "1.9.9", 1}, {"1.2", "1.2.0", 0}, {"v1.3", "1.3.0", 0}, {"1.2.0-rc1", "1.2.0", 0},
      {"1.2.3", "1.3", -1},   {"2", "1.99.99", 1}, {"", "0.0.0", 0},     {"0.9.2", "0.10", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersion(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign.
    EXPECT_EQ(compareVersion(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace quorvel
