// Plan application with real processes in a temporary installation folder.
#include "internal/updateapply/apply.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "internal/updateapply/dialog.h"
#include "internal/updateapply/folders.h"
#include "internal/updateapply/log.h"
#include "internal/updateapply/plan.h"
#include "platform/os/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorvel::updateapply {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvel::testing::readText;
using quorvel::testing::ScopedEnv;
using quorvel::testing::TempDir;
using quorvel::testing::writeText;

// A program that notes its pid in "started" (in its working folder) and stays up.
constexpr std::string_view kStaysUp = "#!/bin/sh\necho $$ >> started\nexec sleep 30\n";
constexpr std::string_view kExitsAtOnce = "#!/bin/sh\nexit 0\n";

ApplyTimings quick() {
  ApplyTimings t;
  t.processExit = 2s;
  t.processPoll = 20ms;
  t.unlock = 300ms;
  t.unlockPoll = 20ms;
  t.beforeReplacing = 0ms;
  t.backupAttempts = 2;
  t.backupRetry = 10ms;
  t.staysUp = 400ms;
  return t;
}

void writeProgram(const fs::path& p, std::string_view script) {
  writeText(p, script);
  fs::permissions(p, fs::perms(0755));
}

class Apply : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app);
    fs::create_directories(StagingDir());
    writeProgram(app / "quorvel", kStaysUp);
  }
  void TearDown() override {
    for (int pid : startedPids()) ::kill(pid, SIGKILL);
  }
  std::vector<int> startedPids() const {
    std::vector<int> out;
    std::istringstream in(readText(app / "started"));
    for (int pid; in >> pid;) out.push_back(pid);
    return out;
  }
  // Waits for the restarted program to note its pid.
  bool someoneStarted() const {
    for (int i = 0; i < 200 && startedPids().empty(); ++i) std::this_thread::sleep_for(10ms);
    return !startedPids().empty();
  }
  File stage(const std::string& name, std::string_view content, std::string target = "") {
    const fs::path staged = StagingDir() / name;
    fs::create_directories(staged.parent_path());
    writeText(staged, content);
    return {staged.string(), (app / (target.empty() ? name : target)).string()};
  }
  fs::path writePlan(std::vector<File> files, std::int64_t pid = 0) {
    writeText(PlanPath(), encodePlan({app.string(), "quorvel", pid, std::move(files)}));
    return PlanPath();
  }
  std::string log() const { return readText(app / "quorvel-update.log"); }

  TempDir root;
  ScopedEnv local{"LOCALAPPDATA", (root / "data").string()};
  fs::path app = root / "install";
};

TEST_F(Apply, ReplacesWithBackupsThenStartsTheNewVersion) {
  writeText(app / "lib.so", "old lib");
  writeText(app / "lib.so.updtmp", "leftover");
  writeText(app / "lib.so.updbak", "leftover");
  const auto plan = writePlan({stage("quorvel", std::string(kStaysUp) + "# new\n"), stage("lib.so", "new lib"),
                               stage("models/new.bin", "fresh")});
  ASSERT_TRUE(apply(plan, quick()));
  EXPECT_EQ(readText(app / "lib.so"), "new lib");
  EXPECT_EQ(readText(app / "lib.so.updbak"), "old lib");
  EXPECT_FALSE(fs::exists(app / "lib.so.updtmp"));
  EXPECT_EQ(readText(app / "quorvel.updbak"), kStaysUp);
  EXPECT_EQ(readText(app / "models" / "new.bin"), "fresh");
  EXPECT_FALSE(fs::exists(app / "models" / "new.bin.updbak"));
  EXPECT_FALSE(fs::exists(StagingDir()));
  EXPECT_FALSE(fs::exists(plan));
  EXPECT_TRUE(someoneStarted());
  const std::string l = log();
  EXPECT_NE(l.find("更新器启动：计划 " + plan.string() + "，3 个文件待替换，主进程 pid=0"), std::string::npos);
  EXPECT_NE(l.find("已替换 " + (app / "lib.so").string() + "（旧文件备份：" + (app / "lib.so.updbak").string() + "）"),
            std::string::npos);
  EXPECT_NE(l.find("已替换 " + (app / "models/new.bin").string() + "（旧文件备份：）"), std::string::npos);
  EXPECT_NE(l.find("新版本已正常启动，更新流程结束"), std::string::npos);
}

TEST_F(Apply, AFailedEntryRollsBackTheOthersAndRestartsTheOldVersion) {
  writeText(app / "a.dll", "old a");
  writeText(app / "b.dll", "old b");
  File missing = stage("b.dll", "new b");
  fs::remove(missing.Staged);
  const auto plan = writePlan({stage("a.dll", "new a"), missing, stage("c.dll", "new c")});
  auto st = apply(plan, quick());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("替换 b.dll 失败: 暂存文件不存在: ")) << st.error().message();
  EXPECT_EQ(readText(app / "a.dll"), "old a");
  EXPECT_EQ(readText(app / "b.dll"), "old b");
  EXPECT_FALSE(fs::exists(app / "c.dll"));
  EXPECT_FALSE(fs::exists(app / "a.dll.updbak"));
  EXPECT_FALSE(fs::exists(plan));
  EXPECT_TRUE(fs::exists(StagingDir() / "a.dll"));  // staging stays for another attempt
  EXPECT_NE(log().find("已回滚 2 个文件"), std::string::npos);
  EXPECT_TRUE(someoneStarted());
}

TEST_F(Apply, ATemporaryCopyThatCannotBeWrittenFailsTheEntry) {
  writeText(app / "a.dll", "old a");
  fs::create_directories(app / "a.dll.updtmp" / "blocker");  // a folder where the copy must go
  auto got = replaceFileWithBackup(stage("a.dll", "new a").Staged, app / "a.dll", quick());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("写入临时文件失败: ")) << got.error().message();
  EXPECT_EQ(readText(app / "a.dll"), "old a");
}

TEST_F(Apply, ANewVersionThatEndsAtOnceIsRolledBack) {
  for (const std::string exitCode : {"0", "3"}) {
    fs::create_directories(StagingDir());
    writeText(app / "started", "");
    const auto plan = writePlan({stage("quorvel", "#!/bin/sh\nexit " + exitCode + "\n")});
    auto st = apply(plan, quick());
    ASSERT_FALSE(st);
    const std::string msg = st.error().message();
    EXPECT_TRUE(msg.starts_with("新版本无法启动，已回滚到旧版本: 新版本启动后立即退出（pid ")) << msg;
    EXPECT_EQ(msg.ends_with("）: 退出状态 3"), exitCode == "3") << msg;
    EXPECT_EQ(readText(app / "quorvel"), kStaysUp);
    EXPECT_TRUE(someoneStarted()) << "the old version is running again";
    for (int pid : startedPids()) ::kill(pid, SIGKILL);
  }
}

TEST_F(Apply, EmptyPlanStillClearsStagingAndVerifiesTheProgram) {
  writeText(StagingDir() / "leftover.part", "x");
  const auto plan = writePlan({});
  ASSERT_TRUE(apply(plan, quick()));
  EXPECT_FALSE(fs::exists(StagingDir()));
  EXPECT_FALSE(fs::exists(plan));
  EXPECT_TRUE(someoneStarted());
}

TEST_F(Apply, WaitsForTheOldProcessAndGivesUpWithoutChangingAnything) {
  writeText(app / "a.dll", "old a");
  auto sleeper = os::startDetached("/bin/sleep", {"30"}, app);
  ASSERT_TRUE(sleeper);
  auto plan = writePlan({stage("a.dll", "new a")}, *sleeper);
  auto st = apply(plan, quick());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), fmt::format("等待程序退出超时（pid {} 仍在运行）", *sleeper));
  EXPECT_TRUE(fs::exists(plan));
  EXPECT_EQ(readText(app / "a.dll"), "old a");

  // An old process that ends during the wait lets the update go on.
  std::jthread ender([pid = *sleeper] {
    std::this_thread::sleep_for(200ms);
    ::kill(pid, SIGKILL);
  });
  ASSERT_TRUE(apply(plan, quick()));
  os::waitForChild(*sleeper);
  EXPECT_EQ(readText(app / "a.dll"), "new a");
}

TEST_F(Apply, AProgramStartedDetachedGetsNoneOfOurDescriptors) {
  // A descriptor that would be inherited, as a listening socket of ours is.
  writeText(app / "ours.txt", "");
  const int kept = ::open((app / "ours.txt").c_str(), O_RDONLY);
  ASSERT_GE(kept, 0);
  auto lister = os::startDetached("/bin/sh", {"-c", "ls -l /proc/$$/fd > fds.txt"}, app);
  ASSERT_TRUE(lister);
  os::waitForChild(*lister);
  ::close(kept);
  const std::string fds = readText(app / "fds.txt");
  EXPECT_NE(fds.find("0 -> /dev/null"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("ours.txt"), std::string::npos) << fds;
}

TEST_F(Apply, WaitsForTheExecutableToUnlock) {
  // A running executable cannot be opened for writing.
  fs::copy_file("/bin/sleep", app / "quorvel", fs::copy_options::overwrite_existing);
  ::chmod((app / "quorvel").c_str(), 0555);
  auto running = os::startDetached(app / "quorvel", {"30"}, app);
  ASSERT_TRUE(running);
  auto busy = waitForUnlock(app / "quorvel", 100ms, 20ms);
  ASSERT_FALSE(busy);
  EXPECT_NE(busy.error().message().find(std::make_error_code(std::errc::text_file_busy).message()), std::string::npos);
  EXPECT_EQ(fs::status(app / "quorvel").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

  const auto plan = writePlan({stage("a.dll", "new")});
  auto st = apply(plan, quick());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "等待程序退出超时：quorvel 仍被占用");
  EXPECT_NE(log().find("等待文件解锁超时：" + (app / "quorvel").string() + "（"), std::string::npos);
  EXPECT_FALSE(fs::exists(app / "a.dll"));

  ::kill(*running, SIGKILL);
  os::waitForChild(*running);
  EXPECT_TRUE(waitForUnlock(app / "quorvel", 100ms, 20ms));
  fs::remove(app / "quorvel");
  EXPECT_FALSE(waitForUnlock(app / "quorvel", 50ms, 20ms));  // a missing program never unlocks
}

TEST_F(Apply, RunReportsFailuresInTheBoxAndTheLog) {
  std::vector<std::string> shown;
  const ErrorBox previous = setErrorBox([&](const std::string& t, const std::string& x) { shown.push_back(t + "|" + x); });
  updateapply::Run(root / "missing-plan.json", quick());
  writeText(PlanPath(), R"({"app_dir": "", "exe_name": "quorvel"})");
  updateapply::Run(PlanPath(), quick());
  setErrorBox(previous);
  ASSERT_EQ(shown.size(), 2u);
  const std::string logPath = LogPath("").string();
  EXPECT_TRUE(shown[0].starts_with("青禾册 - 更新失败|读取更新计划失败: open ")) << shown[0];
  EXPECT_TRUE(shown[0].ends_with("\n\n请重新运行程序，或使用安装包更新。\n\n详细信息见日志：" + logPath)) << shown[0];
  EXPECT_EQ(shown[1], "青禾册 - 更新失败|更新计划不完整\n\n请重新运行程序，或使用安装包更新。\n\n详细信息见日志：" + logPath);
  EXPECT_NE(readText(logPath).find("更新失败：更新计划不完整"), std::string::npos);
}

TEST(UpdatePlan, EncodesInRecordOrderAndReadsAnyLayout) {
  const Plan plan{"/opt/q", "quorvel", 42, {{"/s/a", "/opt/q/a"}}};
  EXPECT_EQ(encodePlan(plan),
            "{\n  \"app_dir\": \"/opt/q\",\n  \"exe_name\": \"quorvel\",\n  \"pid\": 42,\n  \"files\": [\n    {\n"
            "      \"staged\": \"/s/a\",\n      \"target\": \"/opt/q/a\"\n    }\n  ]\n}");
  TempDir dir;
  writeText(dir / "p.json", R"({"FILES":[{"Target":"t","staged":"s"}],"pid":-1,"app_dir":"d","exe_name":"e"})");
  auto loaded = Load(dir / "p.json");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Files[0].Target, "t");
  EXPECT_EQ(loaded->PID, -1);
  writeText(dir / "p.json", R"({"pid":"12"})");
  EXPECT_FALSE(Load(dir / "p.json"));
}

TEST(UpdaterCommandLine, OnlyTheExactOptionWithAPathApplies) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(applyUpdatePlanArgument(Args{"u", "--apply-update", "p.json", "more"}), "p.json");
  EXPECT_EQ(applyUpdatePlanArgument(Args{"u", "--apply-update"}), std::nullopt);
  EXPECT_EQ(applyUpdatePlanArgument(Args{"u", "--Apply-Update", "p.json"}), std::nullopt);
  EXPECT_EQ(applyUpdatePlanArgument(Args{"u"}), std::nullopt);
}

}  // namespace
}  // namespace quorvel::updateapply
