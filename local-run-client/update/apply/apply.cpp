/*
 * Installs a prepared update while the program itself is not running. apply takes the update lock,
 * waits until the old process is gone and its file is free, swaps in the staged files, starts the
 * new version and watches it for a while. Each swap leaves a backup or a "created" mark beside its
 * target, and the list of applied files lets rollbackUpdates undo the swaps if a later step fails.
 * The plan file stands for unfinished work: it is removed after success or a complete rollback and
 * otherwise stays. Run adds the log and the error box around this.
 */
#include "update/apply/apply.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "platform/os/child_process.h"
#include "platform/os/file_lock.h"
#include "platform/os/file_replace.h"
#include "platform/os/files.h"
#include "platform/os/message_box.h"
#include "platform/os/output_file.h"
#include "platform/os/program_log.h"
#include "update/apply/folders.h"
#include "update/apply/plan.h"
#include "utils/bounded_queue.h"
#include "utils/log.h"
#include "utils/utf8.h"

namespace quorvel::updateapply {
namespace fs = std::filesystem;
namespace {

Error fsError(const char* op, const fs::path& p, std::error_code ec) { return systemError(op, utf8::text(p), ec); }

// For clean-up only: a missing file and a failed removal are both ignored.
void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Another process may hold the file for a moment, which on Windows makes a rename fail. The error
// of the last attempt is the one returned.
Status renameWithRetries(const fs::path& from, const fs::path& to, const ApplyTimings& t) {
  Status last;
  for (int attempt = 0; attempt < t.backupAttempts; ++attempt) {
    last = os::renameReplacing(from, to);
    if (last) return last;
    std::this_thread::sleep_for(t.backupRetry);
  }
  return last;
}

// Starts the program again after a rollback; a failure is only logged.
void restartOld(const std::string& dir, const fs::path& exe) {
  if (auto st = startApp(exe, utf8::path(dir)); !st) log::failure("回滚后启动程序失败：{}", st.error());
}

// Others hold the lock only for a moment (a start looking at an earlier
// update) or while another updater is at work.
Result<os::FileLock> takeUpdateLock(const ApplyTimings& t) {
  std::error_code ec;
  fs::create_directories(UpdateLockPath().parent_path(), ec);
  const auto deadline = std::chrono::steady_clock::now() + t.unlock;
  for (;;) {
    auto lock = os::FileLock::tryTake(UpdateLockPath());
    // An error ends the wait at once. An empty optional means someone else holds the lock, so
    // polling goes on until the deadline; the first try happens even with a limit of zero.
    if (!lock) return std::unexpected(Error::wrap(lock.error(), "无法锁定更新"));
    if (std::optional<os::FileLock>& taken = *lock) return std::move(*taken);
    if (std::chrono::steady_clock::now() >= deadline) return fail("另一个更新器正在安装更新");
    std::this_thread::sleep_for(t.unlockPoll);
  }
}

// The plan stays when a file could not be put back, so the next start tries again.
void rollBackAndRestartOld(const fs::path& planPath, const std::string& dir, const fs::path& exe,
                           const std::vector<appliedUpdate>& applied) {
  if (rollbackUpdates(applied)) removeQuietly(planPath);
  // The old program is started even when some files could not be put back.
  restartOld(dir, exe);
}

}  // namespace

// Appends to the whole name and keeps the extension: "a.txt" with ".x" becomes "a.txt.x", in the
// same folder.
fs::path withSuffix(const fs::path& target, std::string_view suffix) {
  fs::path out = target;
  out += suffix;
  return out;
}

// args[0] is the program's own name, so the option is args[1] and the plan's path args[2].
// Anything after that is ignored.
std::optional<std::string> applyUpdatePlanArgument(std::span<const std::string> args) {
  if (args.size() < 3 || args[1] != kApplyUpdateOption) return std::nullopt;
  return args[2];
}

Status CopyFile(const fs::path& source, const fs::path& destination, unsigned mode) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(os::openForReading(source), &std::fclose);
  if (!in) return std::unexpected(systemError("open", utf8::text(source), {errno, std::generic_category()}));
  auto out = os::OutputFile::open(destination, os::OutputFile::Truncate, mode);
  if (!out) return propagate(out);
  std::vector<char> buf(1 << 16);
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), in.get());
    if (n > 0) {
      if (auto st = out->write(std::string_view(buf.data(), n)); !st) return st;
    }
    // A short read means the end of the file or an error, and only ferror tells which. A file of
    // exactly 65536 bytes takes a second read, which returns 0 and ends the loop.
    if (n < buf.size()) {
      if (std::ferror(in.get()))
        return std::unexpected(systemError("read", utf8::text(source), {EIO, std::generic_category()}));
      break;
    }
  }
  // The status of closing is the result, so a copy that fails only at this point is still
  // reported.
  return out->close();
}

// Only the program and the updater must be executable. Both sides are normalised, so "dir/./x" and
// "dir/x" compare equal; the disk is not consulted.
unsigned newFileMode(const Plan& plan, const fs::path& target) {
  const fs::path dir = utf8::path(plan.AppDir);
  const fs::path t = target.lexically_normal();
  const bool program = t == (dir / utf8::path(plan.ExeName)).lexically_normal() ||
                       t == (dir / utf8::path(std::string(kUpdaterFileName))).lexically_normal();
  return program ? 0755 : 0644;
}

// Returns the backup's path, or an empty string when the target is new; rollbackUpdates relies on
// that difference. The content is first copied beside the target, so the last step is a rename
// within one folder and the target is never seen half-written.
Result<std::string> replaceFileWithBackup(const fs::path& staged, const fs::path& target, const ApplyTimings& t,
                                          unsigned newMode) {
  std::error_code ec;
  if (!fs::exists(fs::status(staged, ec))) {
    // A plain "not there" may leave ec empty, so the message then gets an error code of its own.
    const Error cause = fsError("stat", staged, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
    return std::unexpected(Error::wrap(cause, "暂存文件不存在"));
  }
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(fsError("mkdir", target.parent_path(), ec));

  const fs::path tmp = withSuffix(target, kIncomingSuffix);
  // An interrupted run may have left one behind.
  removeQuietly(tmp);
  if (auto st = CopyFile(staged, tmp); !st) {
    return std::unexpected(Error::wrap(st.error(), "写入临时文件失败"));
  }
#ifndef _WIN32
  // Set outright, past the umask: the old file's permissions, or those of its kind.
  const auto old = fs::status(target, ec);
  const fs::perms mode = fs::exists(old) ? old.permissions() : static_cast<fs::perms>(newMode);
  fs::permissions(tmp, mode, fs::perm_options::replace, ec);
  if (ec) {
    removeQuietly(tmp);
    const Error cause = fsError("chmod", tmp, ec);
    return std::unexpected(Error::wrap(cause, "写入临时文件失败"));
  }
#else
  (void)newMode;
#endif

  std::string backup;
  // The link itself is looked at, so even a dangling link is backed up and not taken for a new
  // file.
  if (fs::exists(fs::symlink_status(target, ec))) {
    const fs::path bak = withSuffix(target, kBackupSuffix);
    removeQuietly(bak);
    // Once this succeeds, nothing has the target's name until the rename below, and the old
    // content exists only in the backup.
    if (auto st = renameWithRetries(target, bak, t); !st) {
      removeQuietly(tmp);
      return std::unexpected(Error::wrap(st.error(), "原文件被占用，无法备份"));
    }
    backup = utf8::text(bak);
  } else if (auto st = os::writeFileReplacing(withSuffix(target, kCreatedSuffix), "", 0644); !st) {
    // Without the mark, a rollback after we are stopped could not tell this file from one we found.
    removeQuietly(tmp);
    return std::unexpected(Error::wrap(st.error(), "无法记录新增文件"));
  }

  if (auto st = os::renameReplacing(tmp, target); !st) {
    removeQuietly(tmp);
    // A failed file does not get into the caller's list of applied files, so rollbackUpdates will
    // not touch it and the old file has to be put back here. If that fails too, the error says
    // where the old file lies.
    if (!backup.empty()) {
      if (auto back = os::renameReplacing(backup, target); !back) {
        return std::unexpected(Error::withCause(
            fmt::format("替换失败且回滚失败（旧文件保留在 {}）: {}", backup, back.error()), st.error()));
      }
    }
    return propagate(st);
  }
  return backup;
}

// Undoes the swaps, last one first. A failure does not stop the loop, so as many files as possible
// are restored, and false tells the caller to keep the plan.
bool rollbackUpdates(const std::vector<appliedUpdate>& applied) {
  bool allBack = true;
  for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
    const fs::path target = utf8::path(it->Target);
    const fs::path backup = utf8::path(it->Backup);
    if (it->Backup.empty()) {
      std::error_code ec;
      fs::remove(target, ec);
      // A file that is already gone counts as undone. The mark is removed only then, because while
      // the new file remains it is the record that the update created it.
      if (!ec || ec == std::errc::no_such_file_or_directory) {
        removeQuietly(withSuffix(target, kCreatedSuffix));
      } else {
        log::failure("回滚失败（无法删除新增文件 {}）：{}", it->Target, fsError("remove", target, ec));
        allBack = false;
      }
      continue;
    }
    if (os::renameReplacing(backup, target)) continue;
    // If the rename cannot replace the target, the target is deleted and the rename tried once
    // more; the backup is still whole at this point.
    removeQuietly(target);
    if (auto st = os::renameReplacing(backup, target); !st) {
      log::failure("回滚失败（旧文件仍在 {}）：{}", it->Backup, st.error());
      allBack = false;
    }
  }
  log::step("已回滚 {} 个文件", applied.size());
  return allBack;
}

// This deletes the backups as well, so it may run only when no rollback can be needed any more.
void clearUpdateMarks(const std::vector<File>& files) {
  for (const auto& f : files) {
    const fs::path target = utf8::path(f.Target);
    for (std::string_view suffix : {kBackupSuffix, kIncomingSuffix, kCreatedSuffix}) {
      removeQuietly(withSuffix(target, suffix));
    }
  }
}

bool waitForProcessExit(int pid, milliseconds limit, milliseconds poll) {
  return os::waitForProcessGone(pid, limit, poll);
}

Status waitForUnlock(const fs::path& path, milliseconds limit, milliseconds poll) {
  // A read-only file refuses to be opened for writing even when nobody uses it, which would look
  // like a lock until the time is up.
  os::clearReadOnly(path);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A program file that is still running cannot normally be opened for writing, so success shows
    // it is free. At least one try is made, and the last error is returned at the deadline.
    auto st = os::openForReadWrite(path);
    if (st || std::chrono::steady_clock::now() >= deadline) return st;
    std::this_thread::sleep_for(poll);
  }
}

Status startApp(const fs::path& exePath, const fs::path& dir) {
  auto pid = os::startDetached(exePath, {}, dir);
  if (!pid) return propagate(pid);
  // Reap it whenever it ends, so that it leaves no zombie while we live on.
  std::thread([p = *pid] { os::waitForChild(p); }).detach();
  return {};
}

// Success means the program is still running after `staysUp`. An exit within that time is a
// failure even with a success code, since the new version is meant to stay open.
Status startAppAndVerify(const fs::path& exePath, const fs::path& dir, milliseconds staysUp) {
  auto pid = os::startDetached(exePath, {}, dir);
  if (!pid) return propagate(pid);
  // Shared, because the detached thread can outlive this call and still needs somewhere to put the
  // outcome.
  auto ended = std::make_shared<BoundedQueue<os::ExitStatus>>(1);
  // The one-slot queue takes the outcome even when nobody waits for it any more.
  std::thread([p = *pid, ended] { ended->tryPush(os::waitForChild(p)); }).detach();
  // Nothing in the queue by then means the process has not ended.
  auto status = ended->popFor(staysUp);
  if (!status) return {};
  if (status->success()) return failf("新版本启动后立即退出（pid {}）", *pid);
  const Error cause(status->description);
  return std::unexpected(Error::wrap(cause, "新版本启动后立即退出（pid {}）", *pid));
}

Status apply(const fs::path& planPath, const ApplyTimings& t) {
  auto loaded = Load(planPath);
  if (!loaded) return std::unexpected(Error::wrap(loaded.error(), "读取更新计划失败"));
  const Plan& plan = *loaded;
  if (plan.AppDir.empty() || plan.ExeName.empty()) return fail("更新计划不完整");
  const std::string& dir = plan.AppDir;
  // Held until we end, however we end: a start of the program that finds the
  // plan while nobody holds this lock knows we stopped half-way.
  auto lock = takeUpdateLock(t);
  if (!lock) return propagate(lock);
  log::step("更新器启动：计划 {}，{} 个文件待替换，主进程 pid={}", utf8::text(planPath), plan.Files.size(), plan.PID);

  // A number outside the range of int becomes 0 and is not cut off: 4294967297 would otherwise
  // turn into pid 1, an unrelated process.
  const int pid = plan.PID > 0 && plan.PID <= INT32_MAX ? static_cast<int>(plan.PID) : 0;
  if (!waitForProcessExit(pid, t.processExit, t.processPoll)) {
    return log::failed(Error(fmt::format("等待程序退出超时（pid {} 仍在运行）", plan.PID)),
                       "等待主进程退出超时：pid {} 仍在运行", plan.PID);
  }
  const fs::path exe = utf8::path(dir) / utf8::path(plan.ExeName);
  // A second gate after the process wait: the file can still be in use when that process is gone.
  if (auto st = waitForUnlock(exe, t.unlock, t.unlockPoll); !st) {
    return log::failed(Error::withCause(fmt::format("等待程序退出超时：{} 仍被占用", plan.ExeName), st.error()),
                       "等待文件解锁超时：{}（{}）", utf8::text(exe), st.error());
  }
  log::step("主进程已退出，开始替换文件");
  std::this_thread::sleep_for(t.beforeReplacing);

  std::vector<appliedUpdate> applied;
  std::optional<Error> firstFailure;
  // The loop goes on after a failure so that the log names each file that cannot be replaced; only
  // the first error is returned.
  for (const auto& f : plan.Files) {
    auto backup =
        replaceFileWithBackup(utf8::path(f.Staged), utf8::path(f.Target), t, newFileMode(plan, utf8::path(f.Target)));
    if (backup) {
      // Recorded only after a successful swap, so a rollback touches no other file.
      applied.push_back({f.Target, *backup});
      log::step("已替换 {}（旧文件备份：{}）", f.Target, *backup);
      continue;
    }
    log::failure("替换失败：{} → {}", f.Target, backup.error());
    if (!firstFailure) {
      firstFailure = Error::wrap(backup.error(), "替换 {} 失败", utf8::text(utf8::path(f.Target).filename()));
    }
  }
  // All or nothing: one failed file undoes the ones already replaced, so old and new files are not
  // mixed.
  if (firstFailure) {
    rollBackAndRestartOld(planPath, dir, exe, applied);
    return std::unexpected(*firstFailure);
  }

  std::error_code ec;
  // A rollback needs only the backups, so the staged files can go before the new version has
  // proved itself. A failure to delete them does not stop the update.
  fs::remove_all(StagingDir(), ec);
  log::step("文件替换完成，启动新版本 {}", utf8::text(exe));
  auto started = startAppAndVerify(exe, utf8::path(dir), t.staysUp);
  if (started) {
    // Removed only now: had we stopped earlier, the plan would still be there to show that the
    // update was unfinished.
    removeQuietly(planPath);
    log::step("新版本已正常启动，更新流程结束");
    return {};
  }
  log::failure("启动新版本失败：{}，开始回滚到旧版本", started.error());
  rollBackAndRestartOld(planPath, dir, exe, applied);
  return std::unexpected(Error::wrap(started.error(), "新版本无法启动，已回滚到旧版本"));
}

void Run(const fs::path& planPath, const ApplyTimings& timings) {
  std::string dir;
  // Loaded here only to find the log's folder. If that fails, dir stays empty, and apply loads the
  // plan again and reports the error.
  if (auto plan = Load(planPath)) dir = plan->AppDir;
  const fs::path logPath = LogPath(dir);
  // Must live to the end of the function, so that the failure logged after apply also reaches the
  // program's log.
  const log::ScopedSink programLog(os::programLogSink(logPath.parent_path()));
  auto st = apply(planPath, timings);
  if (st) return;
  log::failure("更新失败：{}", st.error());
  os::ShowError("青禾册 - 更新失败", fmt::format("{}\n\n请重新运行程序，或使用安装包更新。{}", st.error(),
                                                 "\n\n详细信息见日志：" + utf8::text(logPath)));
}

}  // namespace quorvel::updateapply
