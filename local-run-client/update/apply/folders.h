#pragma once
// The update data folder and the files in it.

#include <filesystem>

namespace quorvel::updateapply {

// The program's per-user data: LOCALAPPDATA when set and not empty, else the
// system's per-user data folder, else the temporary folder; joined with
// quorvel. Not created here.
std::filesystem::path DataDir();
// DataDir()/update.
std::filesystem::path RootDir();
std::filesystem::path StagingDir();
std::filesystem::path PlanPath();
// Held by the updater for as long as it works on a plan.
std::filesystem::path UpdateLockPath();

}  // namespace quorvel::updateapply
