/*
 * Checks that the parser takes back what the formatter writes and nothing near it.
 */
#include "update/update_expiry.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(UtcTime, ReadsOnlyTheOneShapeItWrites) {
  const auto t = parseUtcTime("2028-02-29T23:59:59Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(formatUtcTime(*t), "2028-02-29T23:59:59Z");
  // Crosses a leap day, so day, month and time all roll over at once.
  EXPECT_EQ(formatUtcTime(*t + std::chrono::seconds(1)), "2028-03-01T00:00:00Z");
  EXPECT_EQ(t->time_since_epoch().count(), 1835481599);  // date -u -d 2028-02-29T23:59:59Z +%s
  // Several of these have the right length and fail on one point alone, as "+028" does on its
  // sign.
  for (const char* text :
       {"", "2028-02-29", "2028-02-29 23:59:59Z", "2028-02-29T23:59:59", "2028-02-29T23:59:59z", "2027-02-29T00:00:00Z",
        "2028-13-01T00:00:00Z", "2028-01-01T24:00:00Z", "2028-01-01T00:60:00Z", "+028-01-01T00:00:00Z",
        "2028-01-01T00:00:00.5Z", " 2028-01-01T00:00:00Z"}) {
    EXPECT_FALSE(parseUtcTime(text)) << text;
  }
}

}  // namespace
}  // namespace quorvel
