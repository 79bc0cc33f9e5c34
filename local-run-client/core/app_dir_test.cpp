/*
 * Checks both paths against the executable path the system reports, after making sure that this
 * path names a real file.
 */
#include "core/app_dir.h"

#include <gtest/gtest.h>

#include "platform/os/process.h"

namespace quorvel {
namespace {

TEST(AppDir, IsTheFolderOfTheRunningExecutable) {
  const auto exe = os::executablePath();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(*exe));
  EXPECT_EQ(getAppDir(), exe->parent_path());
  EXPECT_EQ(getConfigPath(), exe->parent_path() / "config.json");
}

}  // namespace
}  // namespace quorvel
