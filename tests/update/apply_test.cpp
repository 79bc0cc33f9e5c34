// Plan application with real processes in a temporary installation folder.
#include "update/apply/apply.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "platform/os/child_process.h"
#include "platform/os/file_lock.h"
#include "platform/os/message_box.h"
#include "platform/os/program_log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update/apply/folders.h"
#include "update/apply/plan.h"
#include "update/apply/recovery.h"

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

// Short limits, so that tests which run into a timeout end soon. They still have to fit the tests:
// the old process that ends during the wait is killed after 200 ms, well inside the 2 s of
// processExit, and the programs that stay up sleep for 30 s, longer than all of these together.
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

// writeText creates a plain file without execute permission, so the mode must be set before the
// script can be started.
void writeProgram(const fs::path& p, std::string_view script) {
  writeText(p, script);
  fs::permissions(p, fs::perms(0755));
}

// Gives each test its own installation folder, with a script as the installed program, and a
// staging folder beside it. A test stages files, writes a plan that names them and runs the code
// on that plan, then compares the files, the log and the pids the script noted. The members are
// built in the order they are declared, and the later ones use root, so root has to stay first.
class Apply : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app);
    // Made here because writeText does not create folders and some tests write into staging
    // directly.
    fs::create_directories(StagingDir());
    writeProgram(app / "quorvel", kStaysUp);
  }
  void TearDown() override {
    // The script replaces itself with sleep by exec, which keeps the pid, so the noted pid is that
    // of the sleeping process. Without the kill it would outlive the test.
    for (int pid : startedPids()) ::kill(pid, SIGKILL);
  }
  // The script appends one pid per line. Before the first start the file is missing, reads as
  // empty text and gives an empty list.
  std::vector<int> startedPids() const {
    std::vector<int> out;
    std::istringstream in(readText(app / "started"));
    for (int pid; in >> pid;) out.push_back(pid);
    return out;
  }
  // Waits for the restarted program to note its pid.
  bool someoneStarted() const {
    // Up to 200 rounds of 10 ms, so about 2 s before it gives up.
    for (int i = 0; i < 200 && startedPids().empty(); ++i) std::this_thread::sleep_for(10ms);
    return !startedPids().empty();
  }
  // Writes the new content into staging and returns the plan entry for it. The target is the same
  // relative name in the installation folder unless another is given: "models/new.bin" is staged
  // under a models subfolder and aimed at models/new.bin in app.
  File stage(const std::string& name, std::string_view content, std::string target = "") {
    const fs::path staged = StagingDir() / name;
    fs::create_directories(staged.parent_path());
    writeText(staged, content);
    return {staged.string(), (app / (target.empty() ? name : target)).string()};
  }
  // Encodes the entries as a plan for this installation and returns the path it was written to.
  // The default pid 0 is for tests without an old process to wait for.
  fs::path writePlan(std::vector<File> files, std::int64_t pid = 0) {
    writeText(PlanPath(), encodePlan({app.string(), "quorvel", pid, std::move(files)}));
    return PlanPath();
  }
  std::string log() const { return readText(app / "quorvel-update.log"); }

  // Destroyed last, after the log sink and the environment variable that refer to paths inside it.
  TempDir root;
  ScopedEnv local{"LOCALAPPDATA", (root / "data").string()};
  fs::path app = root / "install";
  // Built before SetUp runs, so at this moment the installation folder does not exist yet.
  log::ScopedSink programLog{os::programLogSink(app)};
};

// Covers the two kinds of entry in one plan: files that replace an old one and a file that is new.
TEST_F(Apply, ReplacesWithBackupsThenStartsTheNewVersion) {
  writeText(app / "lib.so", "old lib");
  // Remains of an earlier run under both working names. The backup must end up with "old lib" and
  // not with this text, and the temporary copy must be gone.
  writeText(app / "lib.so.updtmp", "leftover");
  writeText(app / "lib.so.updbak", "leftover");
  // The new program is the old script plus a comment line: it still notes its pid and stays up,
  // but its text differs, so the check of quorvel.updbak can tell old from new.
  const auto plan = writePlan({stage("quorvel", std::string(kStaysUp) + "# new\n"), stage("lib.so", "new lib"),
                               stage("models/new.bin", "fresh")});
  ASSERT_TRUE(apply(plan, quick()));
  EXPECT_EQ(readText(app / "lib.so"), "new lib");
  EXPECT_EQ(readText(app / "lib.so.updbak"), "old lib");
  EXPECT_FALSE(fs::exists(app / "lib.so.updtmp"));
  EXPECT_EQ(readText(app / "quorvel.updbak"), kStaysUp);
  EXPECT_EQ(readText(app / "models" / "new.bin"), "fresh");
  // There was no old file to keep, so there is no backup, and the log line below names an empty
  // one.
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

// A staged copy is written with whatever mode the download gave it; what
// counts is the file it replaces, or the kind of file it is.
TEST_F(Apply, InstalledFilesKeepTheirModesAndOnlyProgramsAreExecutable) {
  // The mask drops the file type bits and keeps the permission bits; a missing file gives 0, which
  // matches none of the expected modes.
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  writeText(app / "tool.sh", "old");
  fs::permissions(app / "tool.sh", fs::perms(0750), fs::perm_options::replace);
  writeText(app / "secret.dat", "old");
  fs::permissions(app / "secret.dat", fs::perms(0600), fs::perm_options::replace);
  std::vector<File> files = {stage("quorvel", std::string(kStaysUp) + "# new\n"),
                             stage("tool.sh", "new"),
                             stage("secret.dat", "new"),
                             stage("quorvel-updater", "#!/bin/sh\n"),
                             stage("sub/config.json", "{}"),
                             stage("lib.so", "new")};
  // Each staged copy gets 0777, a mode that none of the targets should end with, so a mode carried
  // over from staging would show.
  for (const auto& f : files) fs::permissions(f.Staged, fs::perms(0777), fs::perm_options::replace);
  ASSERT_TRUE(apply(writePlan(files), quick())) << log();
  EXPECT_EQ(mode(app / "quorvel"), 0755u);
  // Existing files keep their own mode, 0750 here and 0600 below, although neither is what a new
  // file would get.
  EXPECT_EQ(mode(app / "tool.sh"), 0750u);
  EXPECT_EQ(mode(app / "secret.dat"), 0600u);
  EXPECT_EQ(mode(app / "quorvel-updater"), 0755u);  // new, but the updater
  EXPECT_EQ(mode(app / "sub" / "config.json"), 0644u);
  EXPECT_EQ(mode(app / "lib.so"), 0644u);
  EXPECT_TRUE(someoneStarted());
}

// The entry that fails stands in the middle, so the plan has an entry before it and one after it.
TEST_F(Apply, AFailedEntryRollsBackTheOthersAndRestartsTheOldVersion) {
  writeText(app / "a.dll", "old a");
  writeText(app / "b.dll", "old b");
  File missing = stage("b.dll", "new b");
  // The plan still names this staged file, but it is gone when the entry's turn comes.
  fs::remove(missing.Staged);
  const auto plan = writePlan({stage("a.dll", "new a"), missing, stage("c.dll", "new c")});
  auto st = apply(plan, quick());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("替换 b.dll 失败: 暂存文件不存在: ")) << st.error().message();
  EXPECT_EQ(readText(app / "a.dll"), "old a");
  EXPECT_EQ(readText(app / "b.dll"), "old b");
  // c.dll had no old version, so undoing its entry means that no such file remains.
  EXPECT_FALSE(fs::exists(app / "c.dll"));
  EXPECT_FALSE(fs::exists(app / "a.dll.updbak"));
  EXPECT_FALSE(fs::exists(app / "c.dll.updnew"));
  EXPECT_FALSE(fs::exists(plan));
  EXPECT_TRUE(fs::exists(StagingDir() / "a.dll"));  // staging stays for another attempt
  // The two are a.dll, which gets its old content back, and c.dll, which is removed again; b.dll
  // was not changed.
  EXPECT_NE(log().find("已回滚 2 个文件"), std::string::npos);
  EXPECT_TRUE(someoneStarted());
}

TEST_F(Apply, ATemporaryCopyThatCannotBeWrittenFailsTheEntry) {
  writeText(app / "a.dll", "old a");
  // The folder is not empty, so a plain remove cannot clear it away, and a folder cannot be opened
  // as a file for writing.
  fs::create_directories(app / "a.dll.updtmp" / "blocker");  // a folder where the copy must go
  // Calls the step for a single file directly, without a plan, so the error arrives without the
  // prefix that names the entry.
  auto got = replaceFileWithBackup(stage("a.dll", "new a").Staged, app / "a.dll", quick());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("写入临时文件失败: ")) << got.error().message();
  EXPECT_EQ(readText(app / "a.dll"), "old a");
}

// A new version that ends right after its start counts as broken even when its exit status is 0.
TEST_F(Apply, ANewVersionThatEndsAtOnceIsRolledBack) {
  for (const std::string exitCode : {"0", "3"}) {
    // Made again for the second round, because stage and writePlan need the folders whatever the
    // first round left of them.
    fs::create_directories(StagingDir());
    // Emptied so that someoneStarted sees pids of this round and not of the one before.
    writeText(app / "started", "");
    const auto plan = writePlan({stage("quorvel", "#!/bin/sh\nexit " + exitCode + "\n")});
    auto st = apply(plan, quick());
    ASSERT_FALSE(st);
    const std::string msg = st.error().message();
    EXPECT_TRUE(msg.starts_with("新版本无法启动，已回滚到旧版本: 新版本启动后立即退出（pid ")) << msg;
    // Compares two truth values, so it checks both ways: status 3 must be named at the end of the
    // message, and status 0 must not bring that ending.
    EXPECT_EQ(msg.ends_with("）: 退出状态 3"), exitCode == "3") << msg;
    EXPECT_EQ(readText(app / "quorvel"), kStaysUp);
    EXPECT_TRUE(someoneStarted()) << "the old version is running again";
    // Done in the loop because the next round empties the list, after which TearDown could no
    // longer find these pids.
    for (int pid : startedPids()) ::kill(pid, SIGKILL);
  }
}

// With no files to replace, the remaining work still has to happen: staging and the plan are
// removed and the program is started.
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
  // The plan names the sleeper as the old process. It sleeps for 30 s, far beyond the 2 s that
  // quick() allows, so the first apply must time out.
  auto plan = writePlan({stage("a.dll", "new a")}, *sleeper);
  auto st = apply(plan, quick());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), fmt::format("等待程序退出超时（pid {} 仍在运行）", *sleeper));
  // The plan has to survive the timeout, since the second apply below uses the same file.
  EXPECT_TRUE(fs::exists(plan));
  EXPECT_EQ(readText(app / "a.dll"), "old a");

  // An old process that ends during the wait lets the update go on.
  std::jthread ender([pid = *sleeper] {
    // Long enough for apply to begin waiting, and well below its 2 s limit.
    std::this_thread::sleep_for(200ms);
    ::kill(pid, SIGKILL);
  });
  ASSERT_TRUE(apply(plan, quick()));
  os::waitForChild(*sleeper);
  EXPECT_EQ(readText(app / "a.dll"), "new a");
}

// The started shell lists its own open descriptors into a file, and the test looks there for the
// one it holds open itself.
TEST_F(Apply, AProgramStartedDetachedGetsNoneOfOurDescriptors) {
  // A descriptor that would be inherited, as a listening socket of ours is.
  writeText(app / "ours.txt", "");
  // Opened without O_CLOEXEC, so an exec alone would not close it.
  const int kept = ::open((app / "ours.txt").c_str(), O_RDONLY);
  ASSERT_GE(kept, 0);
  // The shell replaces $$ with its own pid, so the listing shows what the started program holds
  // and not what the test holds.
  auto lister = os::startDetached("/bin/sh", {"-c", "ls -l /proc/$$/fd > fds.txt"}, app);
  ASSERT_TRUE(lister);
  // The listing is complete once the shell has ended; reading earlier could find a part of it or
  // nothing.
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
  // This has to be a real binary: for a running script the system keeps the interpreter busy, not
  // the script, and the file could be opened for writing.
  auto running = os::startDetached(app / "quorvel", {"30"}, app);
  ASSERT_TRUE(running);
  auto busy = waitForUnlock(app / "quorvel", 100ms, 20ms);
  ASSERT_FALSE(busy);
  // Compared with the system's own text for "text file busy", so that a failure for another
  // reason, such as missing write permission on the 0555 file, does not pass.
  EXPECT_NE(busy.error().message().find(std::make_error_code(std::errc::text_file_busy).message()), std::string::npos);
  // Waiting must not cost the program its execute permission.
  EXPECT_EQ(fs::status(app / "quorvel").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

  // The plan has pid 0, so the busy executable alone is what holds this update back.
  const auto plan = writePlan({stage("a.dll", "new")});
  auto st = apply(plan, quick());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "等待程序退出超时：quorvel 仍被占用");
  EXPECT_NE(log().find("等待文件解锁超时：" + (app / "quorvel").string() + "（"), std::string::npos);
  EXPECT_FALSE(fs::exists(app / "a.dll"));

  ::kill(*running, SIGKILL);
  // The file stays busy until the process is really gone, so the test waits for its end before it
  // tries again.
  os::waitForChild(*running);
  EXPECT_TRUE(waitForUnlock(app / "quorvel", 100ms, 20ms));
  fs::remove(app / "quorvel");
  EXPECT_FALSE(waitForUnlock(app / "quorvel", 50ms, 20ms));  // a missing program never unlocks
}

// Goes through Run, which reports a failure to the user instead of returning it. The first plan
// does not exist; the second can be read but has an empty app_dir.
TEST_F(Apply, RunReportsFailuresInTheBoxAndTheLog) {
  std::vector<std::string> shown;
  // Collects title and text in place of a real box, joined with "|" so that one comparison covers
  // both.
  const os::ErrorBox previous =
      os::setErrorBox([&](const std::string& t, const std::string& x) { shown.push_back(t + "|" + x); });
  updateapply::Run(root / "missing-plan.json", quick());
  writeText(PlanPath(), R"({"app_dir": "", "exe_name": "quorvel"})");
  updateapply::Run(PlanPath(), quick());
  // Put back before the assertions: a failed ASSERT leaves the test at once, and the box would
  // then still refer to the local list shown.
  os::setErrorBox(previous);
  ASSERT_EQ(shown.size(), 2u);
  // Neither plan yields an installation folder, so the expected log is the one LogPath gives for
  // an empty folder.
  const std::string logPath = LogPath("").string();
  EXPECT_TRUE(shown[0].starts_with("青禾册 - 更新失败|读取更新计划失败: open ")) << shown[0];
  EXPECT_TRUE(shown[0].ends_with("\n\n请重新运行程序，或使用安装包更新。\n\n详细信息见日志：" + logPath)) << shown[0];
  EXPECT_EQ(shown[1],
            "青禾册 - 更新失败|更新计划不完整\n\n请重新运行程序，或使用安装包更新。\n\n详细信息见日志：" + logPath);
  EXPECT_NE(readText(logPath).find("更新失败：更新计划不完整"), std::string::npos);
}

// ---- An updater stopped half-way, and the next start of the program ----

std::vector<std::string> marksIn(const fs::path& dir) {
  // Searches subfolders too, as models/deep.bin leaves its marks there. The result holds bare file
  // names, and an empty list means that no working file is left.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    for (std::string_view suffix : {kBackupSuffix, kIncomingSuffix, kCreatedSuffix}) {
      if (name.ends_with(suffix)) out.push_back(name);
    }
  }
  return out;
}

// Builds by hand the states an updater can stop in, lets the next start settle them in one go, and
// expects the old version of each file without leftovers.
TEST_F(Apply, TheNextStartPutsBackWhateverAStoppedUpdaterHadDone) {
  // Each file as the updater may leave it, and what the old version had there ("" = nothing).
  struct Case {
    std::string name, target, backup, incoming, created, old;
  };
  // In moved-aside.so the old file already has its backup name and the new one is not in place
  // yet. In copy-on-its-way.so the copy holds "ne", a part of "new", while the target is still the
  // old file. The created mark tells a file that is new in this version from one that was there
  // before, so undoing it means deleting it.
  const std::vector<Case> cases = {
      {"replaced.so", "new", "old 1", "", "", "old 1"},    {"models/deep.bin", "new", "old 2", "", "", "old 2"},
      {"moved-aside.so", "", "old 3", "new", "", "old 3"}, {"copy-on-its-way.so", "old 4", "", "ne", "", "old 4"},
      {"created.so", "new", "", "", "mark", ""},           {"mark-only.so", "", "", "new", "mark", ""},
      {"not-reached.so", "old 7", "", "", "", "old 7"},    {"not-reached-new.so", "", "", "", "", ""},
  };
  std::vector<File> files;
  for (const auto& c : cases) {
    const fs::path target = app / c.name;
    fs::create_directories(target.parent_path());
    // The empty suffix stands for the target itself. Empty content means the file is not written
    // at all, so "" in a case is a missing file and not an empty one.
    for (const auto& [suffix, content] : {std::pair{std::string_view{}, c.target},
                                          {kBackupSuffix, c.backup},
                                          {kIncomingSuffix, c.incoming},
                                          {kCreatedSuffix, c.created}}) {
      if (!content.empty()) writeText(withSuffix(target, suffix), content);
    }
    files.push_back(stage(c.name, "new"));
  }
  const auto plan = writePlan(files);

  ASSERT_EQ(settleEarlierUpdate(app), EarlierUpdate::Settled);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(app / c.name), !c.old.empty()) << c.name;
    if (!c.old.empty()) {
      EXPECT_EQ(readText(app / c.name), c.old) << c.name;
    }
  }
  // This includes the half-written copies, whose targets needed no restoring.
  EXPECT_EQ(marksIn(app), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(plan));
  // The five are the cases with a backup or a created mark: replaced.so, deep.bin, moved-aside.so,
  // created.so and mark-only.so.
  EXPECT_NE(log().find("上次更新没有完成（更新器中途停止），把 5 个文件恢复为更新前的版本"), std::string::npos);
  EXPECT_EQ(settleEarlierUpdate(app), EarlierUpdate::Settled) << "nothing left to do";
}

// Runs the same call twice on the same files, first with the update lock held and then with it
// free, so the lock alone makes the difference.
TEST_F(Apply, TheNextStartLeavesAnUpdaterAtWorkAlone) {
  writeText(app / "lib.so", "new");
  writeText(app / "lib.so.updbak", "old");
  const auto plan = writePlan({stage("lib.so", "new")});
  {
    // The test holds the lock in place of a running updater. It is released at the end of this
    // block, before the second call.
    auto updaterAtWork = os::FileLock::tryTake(UpdateLockPath());
    ASSERT_TRUE(updaterAtWork && *updaterAtWork);
    EXPECT_EQ(settleEarlierUpdate(app), EarlierUpdate::LeftAlone);
    EXPECT_EQ(readText(app / "lib.so"), "new");
    EXPECT_TRUE(fs::exists(app / "lib.so.updbak"));
    EXPECT_TRUE(fs::exists(plan));
    EXPECT_NE(log().find("更新器仍在运行，本次不清理更新文件"), std::string::npos);
  }
  EXPECT_EQ(settleEarlierUpdate(app), EarlierUpdate::Settled);
  EXPECT_EQ(readText(app / "lib.so"), "old");
}

TEST_F(Apply, TheNextStartDropsAnUnreadablePlanAndLeavesAnotherInstallationsPlan) {
  writeText(app / "lib.so", "new");
  writeText(app / "lib.so.updbak", "old");
  // Cut off after the first key, so there is no list of files to learn from.
  writeText(PlanPath(), R"({"app_dir": )");
  EXPECT_EQ(settleEarlierUpdate(app), EarlierUpdate::Settled);
  EXPECT_FALSE(fs::exists(PlanPath()));
  EXPECT_NE(log().find("删除无法读取的更新计划："), std::string::npos);

  const fs::path other = root / "other-install";
  fs::create_directories(other);
  // A valid plan whose folder and target belong to the second installation.
  writeText(PlanPath(),
            encodePlan({other.string(), "quorvel", 0, {{stage("lib.so", "new").Staged, (other / "lib.so").string()}}}));
  EXPECT_EQ(settleEarlierUpdate(app), EarlierUpdate::Settled);
  EXPECT_TRUE(fs::exists(PlanPath())) << "that installation puts its own files back when it starts";
  // Neither call put the backup back, since no readable plan named this installation's files.
  EXPECT_EQ(readText(app / "lib.so"), "new");
}

// Uses the real updater in a process of its own, since it has to be killed with no chance to tidy
// up after itself.
TEST_F(Apply, AnUpdaterKilledHalfWayLeavesTheOldVersionForTheNextStart) {
  // The fourth copy is a pipe nobody writes: the updater stops there, after three files.
  std::vector<File> files;
  for (int i = 0; i < 6; ++i) {
    const std::string name = fmt::format("lib{}.so", i);
    if (i != 1) writeText(app / name, "old " + name);  // lib1.so is new in this version
    files.push_back(stage(name, "new " + name));
  }
  // mkfifo fails when the name exists, so the staged file goes first; the plan entry keeps the
  // same path.
  fs::remove(files[3].Staged);
  ASSERT_EQ(::mkfifo(files[3].Staged.c_str(), 0600), 0);
  const auto plan = writePlan(files);
  auto updater = os::startDetached(QUORVEL_UPDATER_PATH, {"--apply-update", plan.string()}, app);
  ASSERT_TRUE(updater);
  // Counts the replacements the log reports so far, which is how the test follows the progress of
  // the other process.
  auto replaced = [&] {
    const std::string l = log();
    std::size_t n = 0;
    for (auto at = l.find("已替换"); at != std::string::npos; at = l.find("已替换", at + 1)) ++n;
    return n;
  };
  // Waits at most about 10 s for lib0.so, lib1.so and lib2.so.
  for (int i = 0; i < 1000 && replaced() < 3; ++i) std::this_thread::sleep_for(10ms);
  // Exactly three: a fourth would mean that the pipe did not stop the updater.
  ASSERT_EQ(replaced(), 3u) << log();
  EXPECT_EQ(readText(app / "lib0.so"), "new lib0.so");
  EXPECT_EQ(settleEarlierUpdate(app), EarlierUpdate::LeftAlone) << "a start while it works touches nothing";

  ::kill(*updater, SIGKILL);
  // Once the process has ended, the system has closed its files, and the next call can settle the
  // update.
  os::waitForChild(*updater);
  EXPECT_EQ(settleEarlierUpdate(app), EarlierUpdate::Settled);
  // lib0.so and lib2.so are put back, lib1.so had no old version and must be gone, and lib3.so to
  // lib5.so were not replaced at all.
  for (int i = 0; i < 6; ++i) {
    const std::string name = fmt::format("lib{}.so", i);
    if (i == 1) {
      EXPECT_FALSE(fs::exists(app / name));
    } else {
      EXPECT_EQ(readText(app / name), "old " + name);
    }
  }
  EXPECT_EQ(marksIn(app), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(plan));
}

TEST(UpdatePlan, EncodesInRecordOrderAndReadsAnyLayout) {
  const Plan plan{"/opt/q", "quorvel", 42, {{"/s/a", "/opt/q/a"}}};
  // Compares the whole text, so the order of the keys, the indentation and the missing newline at
  // the end are all fixed.
  EXPECT_EQ(encodePlan(plan),
            "{\n  \"app_dir\": \"/opt/q\",\n  \"exe_name\": \"quorvel\",\n  \"pid\": 42,\n  \"files\": [\n    {\n"
            "      \"staged\": \"/s/a\",\n      \"target\": \"/opt/q/a\"\n    }\n  ]\n}");
  TempDir dir;
  // Keys in another order and another case ("FILES", "Target") on a single line must load just as
  // well, and so must a negative pid.
  writeText(dir / "p.json", R"({"FILES":[{"Target":"t","staged":"s"}],"pid":-1,"app_dir":"d","exe_name":"e"})");
  auto loaded = Load(dir / "p.json");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Files[0].Target, "t");
  EXPECT_EQ(loaded->PID, -1);
  // A pid given as a string is an error; it is not converted to a number.
  writeText(dir / "p.json", R"({"pid":"12"})");
  EXPECT_FALSE(Load(dir / "p.json"));
}

// The option must be spelt exactly and be followed by a path; further arguments are ignored, and
// anything else gives nullopt.
TEST(UpdaterCommandLine, OnlyTheExactOptionWithAPathApplies) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(applyUpdatePlanArgument(Args{"u", "--apply-update", "p.json", "more"}), "p.json");
  EXPECT_EQ(applyUpdatePlanArgument(Args{"u", "--apply-update"}), std::nullopt);
  EXPECT_EQ(applyUpdatePlanArgument(Args{"u", "--Apply-Update", "p.json"}), std::nullopt);
  EXPECT_EQ(applyUpdatePlanArgument(Args{"u"}), std::nullopt);
}

}  // namespace
}  // namespace quorvel::updateapply
