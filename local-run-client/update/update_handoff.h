#pragma once
// Handing an update over to the updater: the replacement list, the choice of
// updater, the sign that it runs, and the clean-up of earlier updates.

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

#include "update/apply/apply.h"
#include "update/apply/plan.h"
#include "update/update_records.h"

namespace quorvel {

using updateapply::kUpdaterFileName;
#ifdef _WIN32
inline constexpr std::string_view kSelfUpdateFileName = "quorvel-selfupdate.exe";
#else
inline constexpr std::string_view kSelfUpdateFileName = "quorvel-selfupdate";
#endif

// (staged, target) pairs for the entries whose staged copy exists. A refused
// name fails the whole list.
Result<std::vector<updateapply::File>> buildApplyPlan(const std::filesystem::path& appDir,
                                                      const std::filesystem::path& stagingDir,
                                                      const std::vector<UpdateFile>& files);

// The updater in the installation folder, or else a copy of the running
// program (which applies plans too) made beside it.
Result<std::filesystem::path> resolveUpdater(const std::filesystem::path& exePath, const std::filesystem::path& appDir);

// Waits up to `limit` for the started updater to show life by writing to the
// log. Fails when it ends first; a living but silent updater is trusted.
Status waitUpdaterAlive(int pid, const std::filesystem::path& appDir, std::int64_t earlierLogSize,
                        std::chrono::milliseconds limit);

// Deletes what an earlier update left in the installation and data folders.
void removeUpdateLeftovers(const std::filesystem::path& appDir);
// The two updater copies only; retried later because they may still be running.
void removeUpdaterCopies(const std::filesystem::path& appDir);

}  // namespace quorvel
