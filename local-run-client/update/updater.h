#pragma once
// The update state of the program and its three operations for the front end:
// check, download, install. App owns one Updater for the whole process and
// forwards CheckUpdate, StartUpdate and ApplyUpdateAndRestart to it, and calls
// cleanupUpdateArtifacts from its start-up hook.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "core/events.h"
#include "update/update_check.h"
#include "update/update_download.h"
#include "update/update_http.h"
#include "update/update_records.h"

namespace quorvel {

// What the updater needs from the rest of the program.
struct UpdaterHooks {
  std::function<std::filesystem::path()> appDir;                         // the installation folder
  std::function<std::optional<std::filesystem::path>()> executablePath;  // the running program's file
  std::function<bool()> isCapturing;                                     // installing waits for the capture to stop
  std::function<void()> quitApp;                                         // the shell's orderly quit
  EventSink* events = nullptr;                                           // update_progress, update_finished
};

struct UpdaterTimings {
  std::chrono::milliseconds beforeQuit{400};
  std::chrono::milliseconds forcedExitAfter{15000};
  std::chrono::milliseconds updaterAlive{10000};
  std::chrono::milliseconds cleanupRetry{5000};
  std::chrono::milliseconds downloadLimit = kUpdateTimeLimit;
};

class Updater {
 public:
  Updater(UpdateSource source, UpdaterHooks hooks, UpdaterTimings timings = {});
  // Stops the download and the quit task; they end with the program.
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Runs a check and publishes its result for the download and the install.
  Result<UpdateInfo> CheckUpdate();
  // Starts downloading the published plan in the background.
  Status StartUpdate();
  // Hands the downloaded update to the updater and quits the program.
  Status ApplyUpdateAndRestart();
  // Puts back the old version when an earlier updater stopped half-way, then
  // removes what earlier updates left behind; leaves everything while an
  // updater is at work. Called once at start-up.
  void cleanupUpdateArtifacts();

 private:
  bool expired(const UpdateInfo& info) const;
  void runDownload(const UpdateInfo& info, std::stop_token stop);
  void runQuit(const std::stop_token& stop);
  // False when a stop was requested before `d` passed.
  bool pause(const std::stop_token& stop, std::chrono::milliseconds d);

  const UpdateSource source_;
  const UpdaterHooks hooks_;
  const UpdaterTimings timings_;
  DownloadClient downloads_;

  std::mutex updateMu;  // guards updateInfo and updating
  std::shared_ptr<const UpdateInfo> updateInfo;
  bool updating = false;

  std::mutex pauseMu_;
  std::condition_variable pauseCv_;
  std::mutex taskMu_;  // guards the task handles below
  std::jthread downloadTask_, quitTask_, cleanupRetryTask_;
};

}  // namespace quorvel
