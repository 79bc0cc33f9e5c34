/*
 * Tests the program log on real files: the shape of a line, what the sink shows, rotation, silent
 * loss and two writers at once. Each test has its own temporary folder, so no test sees another's
 * lines. The log is read back through a helper that splits it at newlines.
 */
#include "platform/os/program_log.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace quorvel::os {
namespace {
using quorvel::testing::readText;
using quorvel::testing::TempDir;
using quorvel::testing::writeText;
namespace fs = std::filesystem;

// A final line without a newline is returned like the others, so a test that cares about the
// ending must look at the raw text.
std::vector<std::string> lines(const fs::path& file) {
  std::vector<std::string> out;
  std::istringstream in(readText(file));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(ProgramLog, LineHasTimePidAndMessage) {
  TempDir dir;
  appendToProgramLog(dir.path(), "开始退出清理：3 个文件, ok");
  const auto got = lines(dir / "quorvel-update.log");
  ASSERT_EQ(got.size(), 1u);
  const std::regex shape(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[pid (\d+)\] 开始退出清理：3 个文件, ok)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(got[0], m, shape)) << got[0];
  EXPECT_EQ(std::stoi(m[1]), ::getpid());
  // Splitting drops the newlines, so the ending is checked on the raw text.
  EXPECT_EQ(readText(dir / "quorvel-update.log").back(), '\n');
}

// The terminal stays quiet but for warnings; the log keeps every line,
// what the program does included, for whoever looks into a problem.
TEST(ProgramLog, ItsSinkKeepsEveryLineAndShowsOnlyWarningsOnTheTerminal) {
  TempDir dir;
  {
    // The sink is in place until this inner block ends; the step logged after the block must not
    // reach the file.
    log::ScopedSink sink(programLogSink(dir.path()));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    log::step("已停止音频采集");
    log::trace("asrResultProcessor 结果: {}", "张三 95");
    log::failure("启动失败：{}", "端口被占用");
    log::warn("页面服务无法再接受连接");
    // On the terminal the warning is the bare text and a newline, without time or pid.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "页面服务无法再接受连接\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
  log::step("after the program log is gone");
  const auto got = lines(dir / "quorvel-update.log");
  const std::string_view expected[] = {"已停止音频采集", "asrResultProcessor 结果: 张三 95", "启动失败：端口被占用",
                                       "页面服务无法再接受连接"};
  // Four lines are expected, so a fifth from the step after the block would fail here.
  ASSERT_EQ(got.size(), std::size(expected));
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The leading "] " ties the message to the end of the pid field; text put in between would
    // fail.
    EXPECT_TRUE(got[i].ends_with(fmt::format("] {}", expected[i]))) << got[i];
  }
}

TEST(ProgramLog, RotatesOnlyWhenLargerThanLimit) {
  TempDir dir;
  const fs::path log = dir / "quorvel-update.log";
  const fs::path old = dir / "quorvel-update.log.old";

  writeText(log, std::string(kProgramLogRotateBytes, 'x'));
  appendToProgramLog(dir.path(), "at the limit");
  EXPECT_FALSE(fs::exists(old));
  // The line was added to the same file, which is now past the limit and would be moved by the
  // next append.
  EXPECT_GT(fs::file_size(log), kProgramLogRotateBytes);

  // An older .old file is already there, so this rotation has to replace it.
  writeText(old, "earlier rotation");
  writeText(log, std::string(kProgramLogRotateBytes + 1, 'y'));
  appendToProgramLog(dir.path(), "past the limit");
  ASSERT_TRUE(fs::exists(old));
  // The size tells the two apart: the earlier .old held 16 bytes, the rotated log holds 524289.
  EXPECT_EQ(fs::file_size(old), kProgramLogRotateBytes + 1);
  const auto got = lines(log);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ends_with("past the limit"));
}

TEST(ProgramLog, UnwritableFolderLosesLineQuietly) {
  TempDir dir;
  // A plain file in the middle of the path makes creating the folder fail, and the append returns
  // before it touches any log.
  writeText(dir / "blocker", "a file where a folder should be");
  appendToProgramLog(dir / "blocker" / "sub", "lost");
  fs::create_directory(dir / "quorvel-update.log");  // the log's name is taken by a folder
  appendToProgramLog(dir.path(), "lost too");
  EXPECT_TRUE(fs::is_directory(dir / "quorvel-update.log"));
  EXPECT_FALSE(fs::exists(dir / "blocker" / "sub"));
}

// Runs both writers at once: as two processes where the system can fork,
// else as two threads (the program and the updater are then two processes of
// the Windows tests).
void runConcurrently(const std::function<void()>& a, const std::function<void()>& b) {
#ifdef _WIN32
  std::thread first(a), second(b);
  first.join();
  second.join();
#else
  std::vector<pid_t> children;
  for (const auto* writer : {&a, &b}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so it neither runs on into the rest of the test nor runs the
    // exit handlers inherited from the parent.
    if (pid == 0) {
      (*writer)();
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Every child is waited for before the log is read, and one that crashed or returned non-zero
    // fails the test.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
#endif
}

TEST(ProgramLog, TwoWritersAppendingNeverMixInsideALine) {
  TempDir dir;
  // Small enough not to rotate: a line is about 190 bytes, so 2000 lines make some 380000, below
  // the limit of 524288. A rotation would move lines to .old and spoil the count.
  constexpr int kLines = 1000;
  const auto writer = [&](char c) {
    // The payload is copied into the returned lambda, while the folder is held by reference and
    // must outlive both writers.
    return [&dir, payload = std::string(150, c)] {
      for (int i = 0; i < kLines; ++i) appendToProgramLog(dir.path(), fmt::format("{} {}", i, payload));
    };
  };
  runConcurrently(writer('a'), writer('b'));
  const auto got = lines(dir / "quorvel-update.log");
  ASSERT_EQ(got.size(), 2u * kLines);
  // The payload must be 150 times the same letter, so a line with pieces of both writers does not
  // match.
  const std::regex shape(R"(\S+ \S+ \[pid \d+\] \d+ (a{150}|b{150}))");
  for (const auto& line : got) ASSERT_TRUE(std::regex_match(line, shape)) << line;
}

}  // namespace
}  // namespace quorvel::os
