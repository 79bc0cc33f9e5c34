/*
 * Turns a list of update files into staged and target paths, picks the program that will apply
 * them, and checks that the started process is alive. The link between these steps is on disk: the
 * copy that resolveUpdater may make is one of the files removeUpdaterCopies deletes, so clean-up
 * must not run before that copy has been launched. waitUpdaterAlive compares the log with a size
 * that its caller must have measured before starting the process.
 */
#include "update/update_handoff.h"

#include <memory>
#include <system_error>
#include <thread>

#include "platform/os/child_process.h"
#include "update/apply/apply.h"
#include "update/apply/folders.h"
#include "update/update_files.h"
#include "utils/bounded_queue.h"
#include "utils/log.h"

namespace quorvel {
namespace fs = std::filesystem;

Result<std::vector<updateapply::File>> buildApplyPlan(const fs::path& appDir, const fs::path& stagingDir,
                                                      const std::vector<UpdateFile>& files) {
  std::vector<updateapply::File> out;
  for (const auto& f : files) {
    // Both paths are resolved before the disk is asked, so a refused name fails the list even when
    // nothing was staged for it.
    auto target = safeTargetPath(appDir, f.Name);
    if (!target) return propagate(target);
    // Found where the download put it.
    auto staged = safeTargetPath(stagingDir, f.Name);
    if (!staged) return propagate(staged);
    std::error_code ec;
    if (fs::exists(*staged, ec)) out.push_back({staged->string(), target->string()});
  }
  return out;
}

Result<fs::path> resolveUpdater(const fs::path& exePath, const fs::path& appDir) {
  const fs::path updater = appDir / kUpdaterFileName;
  std::error_code ec;
  // An error from exists counts as "not there" and leads to the copy below, as does a folder
  // bearing the updater's name.
  if (fs::exists(updater, ec) && !fs::is_directory(updater, ec)) return updater;
  const fs::path copy = appDir / kSelfUpdateFileName;
  if (auto st = updateapply::CopyFile(exePath, copy, 0755); !st) {
    return std::unexpected(
        Error::wrap(st.error(), "准备更新器失败（安装目录里没有 {}，复制主程序也失败）", kUpdaterFileName));
  }
  return copy;
}

Status waitUpdaterAlive(int pid, const fs::path& appDir, std::int64_t earlierLogSize, std::chrono::milliseconds limit) {
  // waitForChild blocks, so it runs on its own thread. That thread may outlive this call, which is
  // why it shares ownership of the queue; one slot is enough for its single push.
  auto ended = std::make_shared<BoundedQueue<os::ExitStatus>>(1);
  std::thread([pid, ended] { ended->tryPush(os::waitForChild(pid)); }).detach();
  const fs::path logFile = updateapply::LogPath(appDir.string());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The wait of up to 200 ms also paces the loop. The exit is looked at before the log, so a
    // process that wrote a line and then ended is still reported as failed.
    if (auto status = ended->popFor(std::chrono::milliseconds(200))) {
      return failf("更新器进程启动后立即退出（pid {}，退出码 0x{:08X}：{}）", pid, status->code.value_or(0xFFFFFFFFu),
                   status->description);
    }
    if (auto size = fileSizeOf(logFile); size && *size > earlierLogSize) return {};
  }
  log::step("更新器 pid {} 在 {:.0f} 秒内没有写下启动日志，但进程仍在，继续安装", pid,
            std::chrono::duration<double>(limit).count());
  return {};
}

void removeUpdaterCopies(const fs::path& appDir) {
  std::error_code ec;
  fs::remove(updateapply::RootDir() / kUpdaterFileName, ec);
  fs::remove(appDir / kSelfUpdateFileName, ec);
}

void removeUpdateLeftovers(const fs::path& appDir) {
  std::error_code ec;
  for (fs::directory_iterator it(appDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(updateapply::kIncomingSuffix) || name.ends_with(updateapply::kBackupSuffix) ||
        name.ends_with(updateapply::kCreatedSuffix)) {
      // A separate error code, because ec steers the loop: a file that cannot be deleted must not
      // end the scan.
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
  removeUpdaterCopies(appDir);
  fs::remove_all(updateapply::StagingDir(), ec);
}

}  // namespace quorvel
