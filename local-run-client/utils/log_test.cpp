/*
 * Checks where each level ends up, that scoped sinks nest and give way to the one before, and that
 * failed() logs one text while returning another. The sink belongs to the whole process, so the
 * terminal checks count on the default being installed when they run.
 */
#include "utils/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::log {
namespace {

TEST(LogChannel, TerminalShowsTraceOnStdoutWarningsOnStderrAndLeavesTheProgramLogsLevels) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  trace("识别结果: {}", "张三九十五");
  warn("无法自动打开浏览器（{}）", "没有浏览器");
  step("开始退出清理");
  failure("启动失败：{}", "端口被占用");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "识别结果: 张三九十五\n");
  EXPECT_EQ(err, "无法自动打开浏览器（没有浏览器）\n");
}

TEST(LogChannel, AScopedSinkTakesEveryLevelAndGivesTheChannelBack) {
  std::vector<std::pair<Level, std::string>> got;
  {
    // An entry's text is a view of a string that ends with the logging call, so the recorder
    // stores its own copy.
    ScopedSink recorder([&](const Entry& e) { got.emplace_back(e.level, std::string(e.text)); });
    {
      ScopedSink inner(nullptr);  // nothing, not a crash
      step("lost");
    }
    // With the inner sink gone, lines reach the recorder again; "lost" must not show up in what it
    // got.
    trace("a {}", 1);
    failure("b");
  }
  ::testing::internal::CaptureStdout();
  trace("back on the terminal");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "back on the terminal\n");
  const std::vector<std::pair<Level, std::string>> want = {{Level::Trace, "a 1"}, {Level::Failure, "b"}};
  EXPECT_EQ(got, want);
}

TEST(LogChannel, FailedLogsItsLineAndHandsTheErrorBack) {
  std::vector<std::pair<Level, std::string>> got;
  // Declared after the vector it refers to, so it is uninstalled before the vector is destroyed.
  ScopedSink recorder([&](const Entry& e) { got.emplace_back(e.level, std::string(e.text)); });
  const Status st =
      failed(Error("暂存目录中没有可用的更新文件，请重新下载"), "暂存目录 {} 中没有可用的更新文件", "/tmp/s");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "暂存目录中没有可用的更新文件，请重新下载");
  const std::vector<std::pair<Level, std::string>> want = {{Level::Failure, "暂存目录 /tmp/s 中没有可用的更新文件"}};
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace quorvel::log
