/*
 * Checks the helpers of the download that need no server: the percentage, the reuse of staged
 * files and the write test.
 */
#include "update/update_download.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvel {
namespace {
namespace fs = std::filesystem;
using quorvel::testing::TempDir;
using quorvel::testing::writeText;

TEST(UpdateDownloadParts, PercentOf) {
  EXPECT_EQ(percentOf(5, 0), 0);
  EXPECT_EQ(percentOf(1, 3), 33.3);
  EXPECT_EQ(percentOf(2, 3), 66.7);
  EXPECT_EQ(percentOf(1, 4), 25);
  EXPECT_EQ(percentOf(7, 3), 100);
  EXPECT_EQ(percentOf(-1, 3), 0);
}

TEST(UpdateDownloadParts, ReusesOnlyStagedFilesThatMatch) {
  TempDir dir;
  writeText(dir / "f", "abc");
  const std::string hash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // The file holds 3 bytes. Size 4 is refused although the hash is right, and size 0 with the
  // right hash is accepted, since then only the hash counts.
  struct Case {
    std::int64_t size;
    std::string sha;
    bool reusable;
  };
  // A staged copy without a hash to check it against is never trusted.
  const Case cases[] = {{3, hash, true},  {0, "", false},   {3, " ", false},
                        {4, hash, false}, {3, "00", false}, {0, hash, true}};
  for (const auto& c : cases) {
    const auto [size, ok] = reusableStagedFile(dir / "f", {"f", "u", c.size, c.sha, ""});
    EXPECT_EQ(ok, c.reusable) << c.size << c.sha;
    // A refused file reports size 0, so a caller cannot count its bytes by mistake.
    EXPECT_EQ(size, ok ? 3 : 0);
  }
  EXPECT_FALSE(reusableStagedFile(dir / "missing", {"f", "u", 0, "", ""}).second);
}

TEST(UpdateDownloadParts, WriteTestLeavesNothingBehind) {
  TempDir dir;
  ASSERT_TRUE(checkDirWritable(dir.path()));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // A missing folder is a failure; the check does not create it.
  EXPECT_FALSE(checkDirWritable(dir / "missing"));
}

}  // namespace
}  // namespace quorvel
