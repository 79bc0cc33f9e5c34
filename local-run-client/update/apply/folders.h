#pragma once
// The update data folder and the files in it.

#include <filesystem>
#include <string_view>

namespace quorvel::updateapply {

// The program's per-user data: LOCALAPPDATA when set and not empty, else the
// system's per-user data folder, else the temporary folder; joined with
// quorvel. Not created here.
std::filesystem::path DataDir();
// DataDir()/update.
std::filesystem::path RootDir();
std::filesystem::path StagingDir();
std::filesystem::path PlanPath();
// The program log in `dir`, or in RootDir() when `dir` is blank: the updater
// logs beside the program named in its plan, and here when it has none.
std::filesystem::path LogPath(std::string_view dir);
// Held by the updater for as long as it works on a plan.
std::filesystem::path UpdateLockPath();

}  // namespace quorvel::updateapply
