/*
 * Delivers each log line to the one sink installed for the whole process. write() and setSink()
 * share a mutex that guards the pointer to the current sink, and a sink is replaced as a whole,
 * never changed in place. Until setSink() is called, lines go to toTerminal().
 */
#include "utils/log.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace quorvel::log {
namespace {

std::mutex sinkMu;
std::shared_ptr<const Sink>& currentSink() {
  static std::shared_ptr<const Sink> sink = std::make_shared<const Sink>(toTerminal);
  return sink;
}

}  // namespace

void write(Level level, std::string_view text) {
  std::shared_ptr<const Sink> sink;
  {
    // The lock covers only the pointer copy, so a sink may itself call write() or setSink(). The
    // copy keeps the sink alive if another thread swaps it out meanwhile.
    std::lock_guard lock(sinkMu);
    sink = currentSink();
  }
  // An empty sink drops the line; calling an empty std::function would throw.
  if (*sink) (*sink)(Entry{level, text});
}

Sink setSink(Sink sink) {
  auto next = std::make_shared<const Sink>(std::move(sink));
  std::lock_guard lock(sinkMu);
  std::swap(currentSink(), next);
  return *next;
}

void toTerminal(const Entry& entry) {
  std::FILE* stream = nullptr;
  switch (entry.level) {
    case Level::Trace: stream = stdout; break;
    case Level::Warning: stream = stderr; break;
    case Level::Step:
    case Level::Failure: return;
  }
  // One write, so that lines of two threads do not mix.
  std::string line(entry.text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace quorvel::log
