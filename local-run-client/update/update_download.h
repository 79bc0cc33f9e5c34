#pragma once
// The download of an update plan into the staging folder: reuse of staged
// files, resume of partial ones, hash checks and progress events.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <utility>
#include <vector>

#include "core/events.h"
#include "update/update_http.h"
#include "update/update_records.h"

namespace quorvel {

// However the files come, one update's download ends within this.
inline constexpr std::chrono::milliseconds kUpdateTimeLimit = std::chrono::minutes(60);

struct DownloadContext {
  std::filesystem::path appDir;
  std::filesystem::path stagingDir;
  DownloadClient* client = nullptr;
  EventSink* events = nullptr;
  std::stop_token stop;
  std::chrono::milliseconds timeLimit = kUpdateTimeLimit;
  // The program's own folder that holds staging (empty: staging itself): no
  // element of a staged path from it down may be a link.
  std::filesystem::path ownFolder;
};

Status downloadUpdate(const UpdateInfo& info, const DownloadContext& ctx);

// What an entry without a size may bring into staging.
inline constexpr std::int64_t kUnsizedEntryCeiling = 64ll << 20;

// The most the whole plan may bring into staging: its declared sizes, and
// kUnsizedEntryCeiling for each entry without one.
std::int64_t downloadCeiling(const std::vector<UpdateFile>& plan);

// Fetches one entry into `stagedPath` through "<stagedPath>.part", resuming a
// partial file with a range request. `progress` gets the bytes of this entry
// obtained so far. A body that grows past the entry's size (or, without one,
// past `room`) is cut off and its part file removed at once; one that ends
// early (a stop, `deadline`, a stall or a crawl) leaves its part file for a
// later resume.
Status downloadFile(const UpdateFile& entry, const std::filesystem::path& stagedPath, DownloadClient& client,
                    const std::function<void(std::int64_t)>& progress, std::int64_t room, std::stop_token stop = {},
                    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// The staged file's size when it can be used without fetching it again.
std::pair<std::int64_t, bool> reusableStagedFile(const std::filesystem::path& stagedPath, const UpdateFile& entry);

// Creates and removes ".quorvel-write-test" in `dir`.
Status checkDirWritable(const std::filesystem::path& dir);

// 0 to 100 with one decimal; 0 for a total below 1.
double percentOf(std::int64_t done, std::int64_t total);

}  // namespace quorvel
