/*
 * Checks token creation, comparison and masking, then target splitting and query lookup, using
 * fixed inputs except for the random tokens. The lookup table runs each query against the one key
 * "token", and nullopt there means that no usable pair was found.
 */
#include "platform/net/server_access.h"

#include <gtest/gtest.h>

#include <regex>

namespace quorvel {
namespace {

TEST(AccessTokenTest, IsThirtyTwoLowerHexDigitsAndNewEachTime) {
  const auto a = newAccessToken();
  const auto b = newAccessToken();
  // Stops here on failure, since the lines below dereference both results.
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{32}"))) << *a;
  EXPECT_NE(*a, *b);
}

TEST(AccessTokenTest, OnlyTheExactTokenMatches) {
  const std::string token = "0a1b2c3d4e5f6789";
  struct Case {
    std::string given;
    bool matches;
  };
  // Covers a change of case, an empty guess, one character too many, one too few, and a wrong last
  // character.
  const Case cases[] = {{token, true},        {"0A1B2C3D4E5F6789", false}, {"", false},
                        {token + "0", false}, {token.substr(1), false},    {"0a1b2c3d4e5f6788", false}};
  for (const auto& c : cases) EXPECT_EQ(tokenMatches(c.given, token), c.matches) << c.given;
  EXPECT_FALSE(tokenMatches("", ""));
}

TEST(AccessTokenTest, MaskHidesOnlyTheTokenValue) {
  EXPECT_EQ(maskToken("https://10.0.0.5:8463/?token=0a1b2c3d4e5f6789"),
            "https://10.0.0.5:8463/?token=****************");
  EXPECT_EQ(maskToken("https://h/?token=ab&x=1"), "https://h/?token=**&x=1");
  EXPECT_EQ(maskToken("https://h/"), "https://h/");
}

TEST(RequestTargetTest, SplitsAndDecodesLikeABrowserSendsIt) {
  EXPECT_EQ(splitTarget("/ws?token=a%20b").path, "/ws");
  EXPECT_EQ(splitTarget("/ws?token=a%20b").query, "token=a%20b");
  EXPECT_EQ(splitTarget("/mic%2Dworklet.js").path, "/mic-worklet.js");
  // "z" is no hex digit, so the path comes back raw.
  EXPECT_EQ(splitTarget("/%zz").path, "/%zz");
  EXPECT_EQ(splitTarget("/").query, "");

  struct Case {
    const char* query;
    std::optional<std::string> token;
  };
  // An undecodable value or a pair holding ";" gives way to the next pair, while among valid
  // duplicates the first wins.
  const Case cases[] = {
      {"token=abc", "abc"},
      {"x=1&token=abc&token=def", "abc"},
      {"token=a%2Bb+c", "a+b c"},
      {"tok%65n=abc", "abc"},
      {"token", ""},
      {"token=%zz&token=ok", "ok"},
      {"token=a;b&token=ok", "ok"},
      {"Token=abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(queryValue(c.query, "token"), c.token) << c.query;
}

}  // namespace
}  // namespace quorvel
