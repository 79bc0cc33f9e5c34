/*
 * Keeps the result of the latest update check and runs the download, the hand-over to the updater
 * process and the start-up clean-up. CheckUpdate publishes an immutable UpdateInfo under updateMu;
 * StartUpdate and ApplyUpdateAndRestart take a shared pointer to it, so a later check can replace
 * it without disturbing them. Both need an unexpired check that found something to do, and neither
 * starts while a download runs. The download, the delayed quit and the delayed clean-up run on
 * jthreads guarded by taskMu_; the last two wait in pause, which the destructor wakes.
 */
#include "update/updater.h"

#include "platform/os/child_process.h"
#include "platform/os/files.h"
#include "platform/os/installed_programs.h"
#include "platform/os/message_box.h"
#include "platform/os/process.h"
#include "update/apply/apply.h"
#include "update/apply/folders.h"
#include "update/apply/recovery.h"
#include "update/update_download.h"
#include "update/update_expiry.h"
#include "update/update_files.h"
#include "update/update_handoff.h"
#include "utils/log.h"

namespace quorvel {
namespace fs = std::filesystem;
namespace {

// Written anew beside the plan's place in the update data folder, never through a link planted there.
Status writePlanFile(const updateapply::Plan& plan) {
  if (auto st = os::refuseLinks(updateapply::RootDir(), updateapply::PlanPath()); !st) return st;
  return os::writeFileReplacing(updateapply::PlanPath(), updateapply::encodePlan(plan), 0644);
}

}  // namespace

// downloads_ is built from the member source_, not from the parameter, which has been moved from
// by then; source_ must therefore stay declared before downloads_.
Updater::Updater(UpdateSource source, UpdaterHooks hooks, UpdaterTimings timings)
    : source_(std::move(source)), hooks_(std::move(hooks)), timings_(timings), downloads_(source_.http) {}

// Only asks the tasks to stop. The jthreads join when they are destroyed, and being declared last
// they go first, while the mutexes, hooks and download client they use still exist.
Updater::~Updater() {
  std::lock_guard lock(taskMu_);
  {
    // Asked under the pause's mutex, so that a task about to pause sees it.
    std::lock_guard pausing(pauseMu_);
    for (auto* t : {&downloadTask_, &quitTask_, &cleanupRetryTask_}) t->request_stop();
  }
  pauseCv_.notify_all();
}

// The stop is read as a flag, not waited on: a wait on a stop token hangs now
// and then with MinGW's library when the stop comes as the thread wakes.
bool Updater::pause(const std::stop_token& stop, std::chrono::milliseconds d) {
  std::unique_lock lock(pauseMu_);
  // wait_for returns the predicate's value, so a spurious wake-up goes on waiting, and a stop
  // requested before the call returns false at once.
  return !pauseCv_.wait_for(lock, d, [&] { return stop.stop_requested(); });
}

// A check's result holds only as long as the manifest it came from.
bool Updater::expired(const UpdateInfo& info) const { return source_.now() >= info.ValidUntil; }

Result<UpdateInfo> Updater::CheckUpdate() {
  // Computed without holding updateMu, so the other operations are not blocked while the check
  // runs.
  auto info = computeUpdateInfo(hooks_.appDir(), source_);
  std::lock_guard lock(updateMu);
  if (!info) {
    // Nothing is installed without a current, valid check: a failed one forgets the last.
    updateInfo.reset();
    return propagate(info);
  }
  updateInfo = std::make_shared<const UpdateInfo>(std::move(*info));
  return *updateInfo;
}

Status Updater::StartUpdate() {
  std::shared_ptr<const UpdateInfo> info;
  {
    std::lock_guard lock(updateMu);
    if (updating) return fail("更新任务已在进行中");
    if (!updateInfo || !(updateInfo->HasUpdate || updateInfo->NeedsRepair)) return fail("没有可用的更新，请先检查更新");
    if (expired(*updateInfo)) return failf("{}，请重新检查更新", kExpired);
    // Set under the same lock as the tests above, so two calls at once cannot both start a
    // download.
    updating = true;
    info = updateInfo;
  }
  std::lock_guard lock(taskMu_);
  // The previous task has cleared `updating`, so it is ending: joining it is short.
  downloadTask_ = std::jthread([this, info](std::stop_token stop) { runDownload(*info, std::move(stop)); });
  return {};
}

void Updater::runDownload(const UpdateInfo& info, std::stop_token stop) {
  const fs::path appDir = hooks_.appDir();
  // Works on the check it was started with: the thread's lambda owns that UpdateInfo, even if
  // CheckUpdate has published another since.
  const auto result = downloadUpdate(info, {appDir, updateapply::StagingDir(), &downloads_, hooks_.events,
                                            std::move(stop), timings_.downloadLimit, updateapply::DataDir()});
  json::Value finished = json::Value::object();
  if (result) {
    log::step("下载更新完成，等待用户确认安装");
    finished["ok"] = true;
  } else {
    log::failure("下载更新失败：{}", result.error());
    finished["ok"] = false;
    finished["error"] = result.error().message();
  }
  {
    // Cleared before the event, so that an install asked for on the event finds the download over.
    std::lock_guard lock(updateMu);
    updating = false;
  }
  if (hooks_.events != nullptr) hooks_.events->emit(kEventUpdateFinished, finished);
}

Status Updater::ApplyUpdateAndRestart() {
  std::shared_ptr<const UpdateInfo> info;
  {
    std::lock_guard lock(updateMu);
    if (updating) return fail("更新仍在进行中，请稍候");
    if (!updateInfo || !(updateInfo->HasUpdate || updateInfo->NeedsRepair)) return fail("没有待安装的更新");
    // Tested again here because the manifest may have expired since the download began.
    if (expired(*updateInfo)) return failf("{}，请重新检查更新", kExpired);
    info = updateInfo;
  }
  if (hooks_.isCapturing()) return fail("请先停止录音再安装更新");
  auto exe = hooks_.executablePath();
  if (!exe) return std::unexpected(Error::wrap(Error("系统没有给出程序路径"), "无法定位程序"));
  const fs::path appDir = hooks_.appDir();
  const std::string dir = appDir.string();
  log::step("准备安装更新：当前 {} → 目标 {}，共 {} 个文件", source_.currentVersion, info->LatestVersion,
            info->Files.size());

  const fs::path staging = updateapply::StagingDir();
  auto files = buildApplyPlan(appDir, staging, info->Files);
  if (!files) return log::failed(files.error(), "生成替换计划失败：{}", files.error());
  // An empty plan would make the program quit with nothing to replace, so it stops here.
  if (files->empty()) {
    return log::failed(Error("暂存目录中没有可用的更新文件，请重新下载"), "暂存目录 {} 中没有可用的更新文件",
                       staging.string());
  }
  std::error_code ec;
  fs::create_directories(updateapply::RootDir(), ec);
  if (ec) {
    const Error e = systemError("mkdir", updateapply::RootDir().string(), ec);
    return log::failed(e, "创建更新临时目录失败：{}", e);
  }
  auto updater = resolveUpdater(*exe, appDir);
  if (!updater) return log::failed(updater.error(), "准备更新器失败：{}", updater.error());
  // Must come before the next statement, which moves the file list into the plan.
  updateapply::clearUpdateMarks(*files);
  // Carries this process's id and file name along with the files, since the updater is a separate
  // process and gets only the plan's path on its command line.
  const updateapply::Plan plan{dir, exe->filename().string(), os::currentProcessId(), std::move(*files)};
  if (auto st = writePlanFile(plan); !st) {
    return log::failed(Error::wrap(st.error(), "写入更新计划失败"), "写入更新计划失败：{}", st.error());
  }
  // Taken before the updater starts, so that the size handed to waitUpdaterAlive predates whatever
  // that updater logs; without a size it counts as 0.
  const std::int64_t logSize = fileSizeOf(updateapply::LogPath(dir)).value_or(0);
  auto pid = os::startDetached(
      *updater, {std::string(updateapply::kApplyUpdateOption), updateapply::PlanPath().string()}, appDir);
  if (!pid) {
    return log::failed(Error::wrap(pid.error(), "启动更新器失败"), "启动更新器失败：{}（{}）", updater->string(),
                       pid.error());
  }
  // The program quits only once the updater has shown that it is running. Otherwise the install is
  // cancelled, the user is told, and the program keeps working.
  if (auto alive = waitUpdaterAlive(*pid, appDir, logSize, timings_.updaterAlive); !alive) {
    log::failure("更新器没能启动：{}（本次安装已取消，程序继续运行）", alive.error());
    os::ShowError("青禾册 - 更新失败",
                  fmt::format("{}\n\n本次安装已取消，程序仍在运行。可以再点一次「重启安装」，或使用安装包更新。{}",
                              alive.error(), "\n\n详细信息见日志：" + updateapply::LogPath(dir).string()));
    return propagate(alive);
  }
  log::step("已拉起更新器 {} pid={}，本进程即将退出", updater->string(), *pid);
  std::lock_guard lock(taskMu_);
  // Quitting happens on its own thread after a delay, so this call can still return its result to
  // the caller first.
  quitTask_ = std::jthread([this](const std::stop_token& stop) { runQuit(stop); });
  return {};
}

void Updater::runQuit(const std::stop_token& stop) {
  // False means the Updater is being destroyed, so the program is already ending and neither
  // quitApp nor the forced exit is needed.
  if (!pause(stop, timings_.beforeQuit)) return;
  hooks_.quitApp();
  // With the default timings, quitApp runs 0.4 seconds after the hand-over and the forced exit
  // follows 15 seconds later, unless destruction ends the wait.
  if (!pause(stop, timings_.forcedExitAfter)) return;
  log::failure("退出清理超过 {:.0f} 秒仍未结束，强制退出以便更新器替换文件",
               std::chrono::duration<double>(timings_.forcedExitAfter).count());
  os::exitNow(0);
}

void Updater::cleanupUpdateArtifacts() {
  const fs::path appDir = hooks_.appDir();
  log::step("程序启动，版本 {}，目录 {}", source_.currentVersion, appDir.string());
  // A failure here is only logged; the clean-up goes on.
  if (auto shown = os::showInstalledVersion(os::kInstalledProgramEntry, appDir, source_.currentVersion); !shown) {
    log::failure("无法在已安装程序列表中显示新版本号：{}", shown.error());
  }
  // Settling comes before any removal, and LeftAlone skips both the removal and the later retry.
  if (updateapply::settleEarlierUpdate(appDir) == updateapply::EarlierUpdate::LeftAlone) return;
  removeUpdateLeftovers(appDir);
  std::lock_guard lock(taskMu_);
  // Copies appDir, because the thread outlives this call. The second removal comes 5 seconds later
  // by default and is dropped if the Updater goes first.
  cleanupRetryTask_ = std::jthread([this, appDir](const std::stop_token& stop) {
    if (pause(stop, timings_.cleanupRetry)) removeUpdaterCopies(appDir);
  });
}

}  // namespace quorvel
