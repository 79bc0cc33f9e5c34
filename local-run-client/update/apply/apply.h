#pragma once
// Applying an update plan after the program has quit: replace every file
// with a backup beside it, roll everything back when a file cannot be
// replaced or the new version does not stay up, and start the program again.
// Both the updater and the program (as a stand-in updater) run this.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "update/apply/plan.h"
#include "utils/error.h"

namespace quorvel::updateapply {

using std::chrono::milliseconds;

inline constexpr std::string_view kApplyUpdateOption = "--apply-update";

#ifdef _WIN32
inline constexpr std::string_view kUpdaterFileName = "quorvel-updater.exe";
#else
inline constexpr std::string_view kUpdaterFileName = "quorvel-updater";
#endif

// What an application leaves beside a target while it works: the old file,
// the copy on its way in, and the mark of a file that did not exist before.
inline constexpr std::string_view kBackupSuffix = ".updbak";
inline constexpr std::string_view kIncomingSuffix = ".updtmp";
inline constexpr std::string_view kCreatedSuffix = ".updnew";

// "<target><suffix>", for one of the suffixes above.
std::filesystem::path withSuffix(const std::filesystem::path& target, std::string_view suffix);

// The waits of one application.
struct ApplyTimings {
  milliseconds processExit{60000};
  milliseconds processPoll{500};
  milliseconds unlock{90000};  // for the executable, and for the update lock
  milliseconds unlockPoll{300};
  milliseconds beforeReplacing{500};
  int backupAttempts = 10;
  milliseconds backupRetry{500};
  milliseconds staysUp{5000};
};

// A replaced file and its backup (empty when the target was created).
struct appliedUpdate {
  std::string Target;
  std::string Backup;
};

// The plan path when the arguments after the program's path are exactly
// "--apply-update" and a path (more arguments are ignored).
std::optional<std::string> applyUpdatePlanArgument(std::span<const std::string> args);

// Applies the plan; a failure is logged and shown in the error box. Meanwhile
// the program log is the one of the plan's folder (LogPath).
void Run(const std::filesystem::path& planPath, const ApplyTimings& timings = {});

// Holds the update lock throughout and keeps the plan until the update is
// either in place and running or rolled back, so that the plan is the journal
// a later start reads when the updater was stopped half-way.
Status apply(const std::filesystem::path& planPath, const ApplyTimings& timings = {});

// Puts `staged` in place of `target`, keeping the old target as
// "<target>.updbak", or marking a new file with "<target>.updnew".
// The new file keeps the old target's permissions, or gets `newFileMode`
// when there was none. Returns the backup's path, or empty for a new file.
Result<std::string> replaceFileWithBackup(const std::filesystem::path& staged, const std::filesystem::path& target,
                                          const ApplyTimings& timings = {}, unsigned newFileMode = 0644);

// The permissions a file new to the installation gets: executable for the
// program and the updater only.
unsigned newFileMode(const Plan& plan, const std::filesystem::path& target);

// Undoes `applied` from the last entry to the first; never stops early.
// False when some file could not be put back (logged).
bool rollbackUpdates(const std::vector<appliedUpdate>& applied);

// Removes what an earlier update may have left beside these targets, so that
// every backup and mark found while this plan runs is its own.
void clearUpdateMarks(const std::vector<File>& files);

// True when process `pid` has ended (0 or less counts as ended).
bool waitForProcessExit(int pid, milliseconds limit, milliseconds poll = milliseconds(500));

// Succeeds once the file opens for reading and writing; else the last open error.
Status waitForUnlock(const std::filesystem::path& path, milliseconds limit, milliseconds poll = milliseconds(300));

// Starts the program without arguments in `dir` and does not wait for it.
Status startApp(const std::filesystem::path& exePath, const std::filesystem::path& dir);

// Starts the program and fails when it ends within `staysUp`, whatever its exit code.
Status startAppAndVerify(const std::filesystem::path& exePath, const std::filesystem::path& dir,
                         milliseconds staysUp = milliseconds(5000));

// Copies the bytes of `source` to `destination` (created with permission `mode`).
Status CopyFile(const std::filesystem::path& source, const std::filesystem::path& destination, unsigned mode = 0644);

}  // namespace quorvel::updateapply
