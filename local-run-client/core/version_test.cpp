/*
 * Checks that a project record yields info.productVersion only when that is a non-empty string,
 * and that the program reports its build's version.
 */
#include "core/version.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(Version, ReadsProductVersionFromProjectRecord) {
  struct Case {
    const char* record;
    const char* version;
  };
  // A productVersion outside info does not count, and unreadable JSON gives 0.0.0 too.
  const Case cases[] = {
      {R"({"info":{"productVersion":"1.2.3"}})", "1.2.3"},
      {R"({"info":{"productVersion":""}})", "0.0.0"},
      {R"({"info":{"productVersion":12}})", "0.0.0"},
      {R"({"info":{}})", "0.0.0"},
      {R"({"productVersion":"1.0.0"})", "0.0.0"},
      {"{broken", "0.0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseProductVersion(c.record), c.version) << c.record;
}

TEST(Version, BuiltInRecordGivesThisBuildsVersion) { EXPECT_EQ(GetAppVersion(), QUORVEL_VERSION); }

}  // namespace
}  // namespace quorvel
