/*
 * Writes time-stamped lines to a log file and moves the file aside once it is too large. An entry
 * reaching the sink takes the same path as a direct append: folder, size check, formatting, write.
 */
#include "platform/os/program_log.h"

#include <ctime>
#include <system_error>
#include <utility>

#include <fmt/chrono.h>

#include "platform/os/files.h"
#include "platform/os/process.h"

namespace quorvel::os {
namespace fs = std::filesystem;

fs::path programLogPath(const fs::path& folder) { return folder / "quorvel-update.log"; }

namespace {

void rotateIfLarge(const fs::path& log) {
  std::error_code ec;
  const auto size = fs::file_size(log, ec);
  // A log that does not exist yet gives an error here and rotates nothing. 524288 bytes still
  // stay; 524289 are moved.
  if (ec || size <= kProgramLogRotateBytes) return;
  fs::path old = log;
  old += ".old";
  fs::remove(old, ec);
  fs::rename(log, old, ec);
}

}  // namespace

void appendToProgramLog(const fs::path& folder, std::string_view message) {
  const fs::path log = programLogPath(folder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return;
  rotateIfLarge(log);
  const std::string line = fmt::format("{:%Y-%m-%d %H:%M:%S} [pid {}] {}\n", fmt::localtime(std::time(nullptr)),
                                       currentProcessId(), message);
  (void)appendToFile(log, line);
}

log::Sink programLogSink(fs::path folder) {
  return [folder = std::move(folder)](const log::Entry& e) {
    appendToProgramLog(folder, e.text);
    if (e.level == log::Level::Warning) log::toTerminal(e);
  };
}

}  // namespace quorvel::os
