/*
 * Builds the update paths by joining fixed names onto a base folder that is looked up again on
 * each call; nothing is cached or created here.
 */
#include "update/apply/folders.h"

#include <system_error>

#include "platform/os/program_log.h"
#include "platform/os/user_folders.h"
#include "utils/utf8.h"
#include "utils/white_space.h"

namespace quorvel::updateapply {
namespace {

std::filesystem::path baseDir() {
  // The first source that yields a path wins.
  if (auto v = os::pathFromEnvironment("LOCALAPPDATA")) return *v;
  if (auto home = os::userDataHome()) return *home;
  std::error_code ec;
  // The error_code overload reports failure as an empty path instead of throwing.
  return std::filesystem::temp_directory_path(ec);
}

}  // namespace

std::filesystem::path DataDir() { return baseDir() / "quorvel"; }

std::filesystem::path RootDir() { return DataDir() / "update"; }

std::filesystem::path StagingDir() { return RootDir() / "staging"; }

std::filesystem::path PlanPath() { return RootDir() / "update-plan.json"; }
std::filesystem::path LogPath(std::string_view dir) {
  return os::programLogPath(isBlank(dir) ? RootDir() : utf8::path(dir));
}

std::filesystem::path UpdateLockPath() { return RootDir() / "update.lock"; }

}  // namespace quorvel::updateapply
