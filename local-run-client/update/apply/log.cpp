/*
 * Appends timestamped lines to the update log and gives up silently on errors. Each call makes the
 * folder, then rotates a log that has grown too large, and only then writes, so the new line lands
 * in the fresh file.
 */
#include "update/apply/log.h"

#include <ctime>
#include <system_error>

#include <fmt/chrono.h>

#include "platform/os/files.h"
#include "platform/os/process.h"
#include "update/apply/folders.h"
#include "utils/utf8.h"
#include "utils/white_space.h"

namespace quorvel::updateapply {
namespace fs = std::filesystem;

fs::path LogPath(std::string_view dir) {
  const fs::path folder = isBlank(dir) ? RootDir() : utf8::path(dir);
  return folder / "quorvel-update.log";
}

namespace {

void rotateIfLarge(const fs::path& log) {
  std::error_code ec;
  const auto size = fs::file_size(log, ec);
  // A log that does not exist yet ends here through ec; one of exactly 524288 bytes is still kept.
  if (ec || size <= kLogRotateBytes) return;
  fs::path old = log;
  old += ".old";
  // One older log is kept. Errors are ignored: if the rename fails, lines go on into the current
  // file.
  fs::remove(old, ec);
  fs::rename(log, old, ec);
}

}  // namespace

void logLine(std::string_view dir, std::string_view message) {
  const fs::path log = LogPath(dir);
  std::error_code ec;
  fs::create_directories(log.parent_path(), ec);
  if (ec) return;
  rotateIfLarge(log);
  const std::string line = fmt::format("{:%Y-%m-%d %H:%M:%S} [pid {}] {}\n", fmt::localtime(std::time(nullptr)),
                                       os::currentProcessId(), message);
  (void)os::appendToFile(log, line);
}

}  // namespace quorvel::updateapply
