#pragma once
// The one channel through which every part of the program reports. A line has
// a level that says whom it is for; the sink decides where it goes: the
// terminal by default, and the program log as well once the program installs
// one (platform/os/program_log.h). Tests put a recorder here.

#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "utils/error.h"

namespace quorvel::log {

enum class Level {
  // What the program is doing, for whoever looks into a problem: on standard
  // output by default, only in the program log once the program has one.
  Trace,
  // Something the person at the terminal should know or act on (standard error).
  Warning,
  // A start-up, shut-down or update step, kept in the program log.
  Step,
  // A failure kept in the program log; the user learns of it from the page or an error box.
  Failure,
};

struct Entry {
  Level level;
  std::string_view text;
};

using Sink = std::function<void(const Entry&)>;

// Hands one line to the current sink.
void write(Level level, std::string_view text);

// Replaces the sink; returns the previous one.
Sink setSink(Sink sink);

// The default sink: trace lines on standard output, warnings on standard
// error, each a line of its own; the program log's levels are not shown.
void toTerminal(const Entry& entry);

// A sink for as long as this lives, then the previous one again.
class ScopedSink {
 public:
  explicit ScopedSink(Sink sink) : previous_(setSink(std::move(sink))) {}
  ~ScopedSink() { setSink(std::move(previous_)); }
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  Sink previous_;
};

template <typename... Args>
void trace(fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Trace, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Warning, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void step(fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Step, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void failure(fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Failure, fmt::format(f, std::forward<Args>(args)...));
}

// Logs a failure and hands `error` back for the caller to return; the line
// and the error are worded each for its reader.
template <typename... Args>
std::unexpected<Error> failed(Error error, fmt::format_string<Args...> f, Args&&... args) {
  failure(f, std::forward<Args>(args)...);
  return std::unexpected(std::move(error));
}

}  // namespace quorvel::log
