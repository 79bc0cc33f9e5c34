/*
 * Checks the box through a recorder in place of the system's one, and outside Windows also the
 * fallback to standard error.
 */
#include "platform/os/message_box.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/scoped_env.h"

namespace quorvel::os {
namespace {

TEST(ErrorBox, ShowsTitleAndTextButNothingWithNul) {
  std::vector<std::pair<std::string, std::string>> shown;
  const ErrorBox previous = setErrorBox([&](const std::string& t, const std::string& x) { shown.emplace_back(t, x); });
  ShowError("青禾册 - 启动失败", "程序无法启动");
  // The explicit lengths keep the NUL inside the strings; a plain literal would end at it.
  ShowError(std::string("a\0b", 3), "text");
  ShowError("title", std::string("x\0", 2));
  // Restored before the assertions, since the recorder refers to the local vector and a failed
  // ASSERT leaves the test at once.
  setErrorBox(previous);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "青禾册 - 启动失败");
  EXPECT_EQ(shown[0].second, "程序无法启动");
}

#ifndef _WIN32  // Windows has its message box everywhere
TEST(ErrorBox, WithoutDisplayTheSystemBoxWritesToStandardError) {
  // Both must go, as either one alone counts as a display.
  quorvel::testing::ScopedEnv display("DISPLAY", std::nullopt);
  quorvel::testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  ::testing::internal::CaptureStderr();
  ShowError("青禾册 - 更新失败", "无法读取更新计划");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "青禾册 - 更新失败\n无法读取更新计划\n");
}
#endif

}  // namespace
}  // namespace quorvel::os
