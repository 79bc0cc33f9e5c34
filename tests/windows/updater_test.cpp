// The updater program under Windows: a plan applied with backups, a target
// held open, a new version that ends at once, and wrong arguments. Folder
// names in Chinese and with spaces, as users have them.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/os/file_lock.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "update/apply/folders.h"
#include "update/apply/plan.h"
#include "update/apply/recovery.h"
#include "windows_process.h"

namespace quorvel {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readText;
using testing::TempDir;
using testing::WindowsProcess;
using testing::writeText;

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return {s.begin(), s.end()};
}

std::string bytesOf(const fs::path& p) { return readText(p); }

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(install);
    fs::create_directories(staging);
    // Through the C library, which keeps its own copy of the environment and passes it on.
    _wputenv((L"LOCALAPPDATA=" + data.wstring()).c_str());
    writeText(install / "data.txt", "old data");
  }
  void TearDown() override {
    for (DWORD pid : runs()) testing::killProcess(pid);
    _wputenv(L"LOCALAPPDATA=");
  }

  static fs::path helper(const char* name) { return testing::testProgramDir() / name; }

  // Stages `bytes` as the new copy of `target` (relative to the installation).
  updateapply::File stage(const fs::path& target, const std::string& bytes) {
    const fs::path staged = staging / target;
    fs::create_directories(staged.parent_path());
    writeText(staged, bytes);
    return {utf8(staged), utf8(install / target)};
  }

  fs::path writePlan(std::vector<updateapply::File> files) {
    const updateapply::Plan plan{utf8(install), "quorvel.exe", 0, std::move(files)};
    const fs::path path = data / "quorvel" / "update" / "update-plan.json";
    writeText(path, updateapply::encodePlan(plan));
    return path;
  }

  std::optional<DWORD> runUpdater(const std::vector<std::wstring>& args) {
    WindowsProcess updater(testing::testProgramDir() / QUORVEL_UPDATER_RELATIVE_PATH, args);
    return updater.waitFor(60s);
  }

  std::vector<DWORD> runs() const {
    std::istringstream in(readText(install / "runs.txt"));
    std::vector<DWORD> pids;
    for (DWORD pid; in >> pid;) pids.push_back(pid);
    return pids;
  }

  // The updater does not wait for the program it starts; the program records itself a moment later.
  bool ranTimes(std::size_t n) const {
    return testing::waitUntil([&] { return runs().size() >= n; }, 10s) && runs().size() == n;
  }

  std::string log() const { return readText(install / "quorvel-update.log"); }

  TempDir dir;
  fs::path install = dir / "安装 目录";
  fs::path data = dir / "用户 数据";
  fs::path staging = data / "quorvel" / "update" / "staging";
  const std::string stays = bytesOf(helper("fake_app_stays.exe"));
  const std::string exits = bytesOf(helper("fake_app_exits.exe"));
};

TEST_F(UpdaterTest, AppliesAPlanWithBackupsAndStartsTheNewVersion) {
  writeText(install / "quorvel.exe", exits);
  const fs::path plan = writePlan(
      {stage("quorvel.exe", stays), stage("data.txt", "new data"), stage(fs::path("插件") / "added.txt", "added")});
  EXPECT_EQ(runUpdater({L"--apply-update", plan.wstring()}), 0u);

  EXPECT_TRUE(bytesOf(install / "quorvel.exe") == stays);
  EXPECT_TRUE(bytesOf(install / "quorvel.exe.updbak") == exits);
  EXPECT_EQ(readText(install / "data.txt"), "new data");
  EXPECT_EQ(readText(install / "data.txt.updbak"), "old data");
  EXPECT_EQ(readText(install / "插件" / "added.txt"), "added");
  EXPECT_FALSE(fs::exists(plan));
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(ranTimes(1));
  EXPECT_NE(log().find("新版本已正常启动，更新流程结束"), std::string::npos) << log();
}

TEST_F(UpdaterTest, ATargetHeldOpenFailsAndEverythingIsRolledBack) {
  writeText(install / "quorvel.exe", stays);
  writeText(install / "held.txt", "old held");
  const fs::path plan = writePlan({stage("added.txt", "added"), stage("held.txt", "new held")});
  // Opened without sharing, as another program may hold a file.
  HANDLE held = CreateFileW((install / "held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto code = runUpdater({L"--apply-update", plan.wstring()});
  CloseHandle(held);

  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(fs::exists(install / "added.txt"));
  EXPECT_EQ(readText(install / "held.txt"), "old held");
  EXPECT_FALSE(fs::exists(plan));
  EXPECT_TRUE(fs::exists(staging));  // kept for another try
  EXPECT_TRUE(ranTimes(1));          // the old program, started again
  const std::string text = log();
  EXPECT_NE(text.find("已回滚 1 个文件"), std::string::npos) << text;
  EXPECT_NE(text.find("更新失败：替换 held.txt 失败: 原文件被占用，无法备份: "), std::string::npos) << text;
}

TEST_F(UpdaterTest, ANewVersionThatEndsAtOnceIsRolledBack) {
  writeText(install / "quorvel.exe", stays);
  const fs::path plan = writePlan({stage("quorvel.exe", exits)});
  EXPECT_EQ(runUpdater({L"--apply-update", plan.wstring()}), 0u);

  EXPECT_TRUE(bytesOf(install / "quorvel.exe") == stays);
  EXPECT_TRUE(ranTimes(2));  // the new version, then the old one again
  EXPECT_NE(log().find("更新失败：新版本无法启动，已回滚到旧版本: 新版本启动后立即退出（pid "), std::string::npos)
      << log();
}

TEST_F(UpdaterTest, AnUpdateStoppedHalfWayIsUndoneByAStartOnceNothingHoldsItsFiles) {
  using updateapply::EarlierUpdate;
  // As an updater stopped after two of three files leaves the installation.
  writeText(install / "data.txt", "new data");
  writeText(install / "data.txt.updbak", "old data");
  writeText(install / "added.txt", "added");
  writeText(install / "added.txt.updnew", "");
  const fs::path plan =
      writePlan({stage("data.txt", "new data"), stage("added.txt", "added"), stage("later.txt", "x")});
  {
    auto updaterAtWork = os::FileLock::tryTake(updateapply::UpdateLockPath());
    ASSERT_TRUE(updaterAtWork && *updaterAtWork);
    EXPECT_EQ(updateapply::settleEarlierUpdate(install), EarlierUpdate::LeftAlone);
    EXPECT_EQ(readText(install / "data.txt"), "new data");
  }
  // A file another program holds cannot be put back yet: the plan stays for the next start.
  HANDLE held = CreateFileW((install / "data.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(updateapply::settleEarlierUpdate(install), EarlierUpdate::LeftAlone);
  CloseHandle(held);
  EXPECT_TRUE(fs::exists(plan));

  EXPECT_EQ(updateapply::settleEarlierUpdate(install), EarlierUpdate::Settled);
  EXPECT_EQ(readText(install / "data.txt"), "old data");
  EXPECT_FALSE(fs::exists(install / "data.txt.updbak"));
  EXPECT_FALSE(fs::exists(install / "added.txt"));
  EXPECT_FALSE(fs::exists(install / "added.txt.updnew"));
  EXPECT_FALSE(fs::exists(install / "later.txt"));
  EXPECT_FALSE(fs::exists(plan));
}

TEST_F(UpdaterTest, WrongArgumentsExitWith2AndAMissingPlanWith0) {
  const std::vector<std::vector<std::wstring>> wrong = {
      {}, {L"--apply-update"}, {L"--APPLY-UPDATE", L"plan.json"}, {L"plan.json", L"--apply-update"}};
  for (const auto& args : wrong) EXPECT_EQ(runUpdater(args), 2u) << args.size();

  EXPECT_EQ(runUpdater({L"--apply-update", (dir / "缺少.json").wstring()}), 0u);
  const std::string text = readText(data / "quorvel" / "update" / "quorvel-update.log");
  EXPECT_NE(text.find("更新失败：读取更新计划失败: open "), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvel
