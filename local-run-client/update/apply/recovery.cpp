#include "update/apply/recovery.h"

#include <string>
#include <vector>

#include "platform/os/file_lock.h"
#include "update/apply/apply.h"
#include "update/apply/folders.h"
#include "update/apply/plan.h"
#include "utils/log.h"
#include "utils/utf8.h"

namespace quorvel::updateapply {
namespace fs = std::filesystem;
namespace {

bool isThere(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool sameFolder(const std::string& planned, const fs::path& appDir) {
  std::error_code ec;
  return fs::equivalent(utf8::path(planned), appDir, ec) && !ec;
}

// What the interrupted run had done, in plan order, read from the marks beside each target.
std::vector<appliedUpdate> doneBeforeStopping(const Plan& plan) {
  std::vector<appliedUpdate> done;
  for (const auto& f : plan.Files) {
    const fs::path target = utf8::path(f.Target);
    if (const fs::path backup = withSuffix(target, kBackupSuffix); isThere(backup)) {
      done.push_back({f.Target, utf8::text(backup)});
    } else if (isThere(withSuffix(target, kCreatedSuffix))) {
      done.push_back({f.Target, ""});
    }
  }
  return done;
}

}  // namespace

EarlierUpdate settleEarlierUpdate(const fs::path& appDir) {
  const fs::path planPath = PlanPath();
  if (!isThere(planPath)) return EarlierUpdate::Settled;
  // Held while we look, so that no updater starts on the files meanwhile.
  auto lock = os::FileLock::tryTake(UpdateLockPath());
  if (!lock) {
    log::failure("无法确认更新器是否仍在运行，本次不清理更新文件：{}", lock.error());
    return EarlierUpdate::LeftAlone;
  }
  if (!*lock) {
    log::step("更新器仍在运行，本次不清理更新文件");
    return EarlierUpdate::LeftAlone;
  }
  std::error_code ec;
  auto plan = Load(planPath);
  if (!plan) {
    // No updater can have worked from it.
    log::step("删除无法读取的更新计划：{}", plan.error());
    fs::remove(planPath, ec);
    return EarlierUpdate::Settled;
  }
  if (!sameFolder(plan->AppDir, appDir)) return EarlierUpdate::Settled;
  const auto done = doneBeforeStopping(*plan);
  if (!done.empty()) {
    log::step("上次更新没有完成（更新器中途停止），把 {} 个文件恢复为更新前的版本", done.size());
    if (!rollbackUpdates(done)) return EarlierUpdate::LeftAlone;
  }
  // What is left beside the targets now is only copies that never got in.
  clearUpdateMarks(plan->Files);
  fs::remove(planPath, ec);
  return EarlierUpdate::Settled;
}

}  // namespace quorvel::updateapply
