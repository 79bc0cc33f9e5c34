#pragma once
// The program log that the program and the updater both append to, one line
// per event: "2025-03-07 14:05:09 [pid 4242] message".

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "utils/log.h"

namespace quorvel::os {

// Above this size the log is moved to "<log>.old" before the next line.
inline constexpr std::uintmax_t kProgramLogRotateBytes = 524288;

// "quorvel-update.log" in `folder`.
std::filesystem::path programLogPath(const std::filesystem::path& folder);

// Appends one line to the log in `folder`; a line that cannot be written is
// lost without a word.
void appendToProgramLog(const std::filesystem::path& folder, std::string_view message);

// The channel's sink of a program with its log in `folder`: every line goes to
// the log, and only warnings to the terminal as well, so that a teacher's
// terminal shows what asks for action and not what the program is doing.
log::Sink programLogSink(std::filesystem::path folder);

}  // namespace quorvel::os
