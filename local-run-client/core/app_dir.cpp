/*
 * Derives both paths from the running executable's own path; the "." fallback means the working
 * directory.
 */
#include "core/app_dir.h"

#include "platform/os/process.h"

namespace quorvel {

std::filesystem::path getAppDir() {
  auto exe = os::executablePath();
  if (!exe || !exe->has_parent_path()) return ".";
  return exe->parent_path();
}

std::filesystem::path getConfigPath() { return getAppDir() / "config.json"; }

}  // namespace quorvel
