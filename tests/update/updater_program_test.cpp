// The updater program as the user or the program starts it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace quorvel {
namespace {
using testing::readText;
using testing::TempDir;

struct Outcome {
  int exitCode;
  std::string errorBox;  // without a display the box goes to standard error
};

// The shell changes into dir first, so relative names such as missing.json and box.txt resolve
// there, and LOCALAPPDATA puts the log under dir/data. args goes in unquoted so that the shell
// splits it into separate arguments; an empty string passes none.
Outcome runUpdater(const TempDir& dir, const std::string& args) {
  const std::string cmd = "cd '" + dir.path().string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY LOCALAPPDATA='" +
                          (dir / "data").string() + "' '" + QUORVEL_UPDATER_PATH + "' " + args + " 2> box.txt";
  const int status = std::system(cmd.c_str());
  // system() gives a wait status, not an exit code. -1 marks a child that did not exit normally,
  // so it cannot match an expected code.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(dir / "box.txt")};
}

TEST(UpdaterProgram, WrongArgumentsShowUsageAndExitWith2) {
  TempDir dir;
  const std::string usage =
      "青禾册 - 更新器\n用法：quorvel-updater --apply-update <更新计划文件>\n\n"
      "本程序由「青禾册」在安装更新时自动调用，不需要手动运行。\n";
  // In turn: no option, no plan, wrong letter case, wrong order.
  for (const std::string args : {"", "--apply-update", "--APPLY-UPDATE plan.json", "plan.json --apply-update"}) {
    const Outcome got = runUpdater(dir, args);
    EXPECT_EQ(got.exitCode, 2) << args;
    EXPECT_EQ(got.errorBox, usage) << args;
  }
}

TEST(UpdaterProgram, MissingPlanIsReportedAndExitsWith0) {
  TempDir dir;
  // The extra argument after the plan does not lead to the usage text.
  const Outcome got = runUpdater(dir, "--apply-update missing.json extra");
  EXPECT_EQ(got.exitCode, 0);
  const std::string logPath = (dir / "data" / "quorvel" / "update" / "quorvel-update.log").string();
  EXPECT_TRUE(got.errorBox.starts_with("青禾册 - 更新失败\n读取更新计划失败: open missing.json: ")) << got.errorBox;
  EXPECT_TRUE(got.errorBox.ends_with("请重新运行程序，或使用安装包更新。\n\n详细信息见日志：" + logPath + "\n"))
      << got.errorBox;
  EXPECT_NE(readText(logPath).find("更新失败：读取更新计划失败: "), std::string::npos);
}

}  // namespace
}  // namespace quorvel
