#pragma once
// The update log that the program and the updater both append to, one line
// per event: "2025-03-07 14:05:09 [pid 4242] message".

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace quorvel::updateapply {

// Above this size the log is moved to "<log>.old" before the next line.
inline constexpr std::uintmax_t kLogRotateBytes = 524288;

// "quorvel-update.log" in `dir`, or in the update data folder when `dir` is blank.
std::filesystem::path LogPath(std::string_view dir);

// Appends one line; a line that cannot be written is lost without a word.
void logLine(std::string_view dir, std::string_view message);

template <typename... Args>
void Log(std::string_view dir, fmt::format_string<Args...> f, Args&&... args) {
  logLine(dir, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace quorvel::updateapply
