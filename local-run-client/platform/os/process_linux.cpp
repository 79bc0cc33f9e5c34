/*
 * Answers questions about the process and adjusts its handles and signals through POSIX calls and
 * /proc; the console functions do nothing here.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>

#include "platform/os/process.h"

namespace quorvel::os {

int currentProcessId() { return static_cast<int>(::getpid()); }

std::optional<std::filesystem::path> executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) { return {argv, argv + argc}; }

void keepFromChildProcesses(std::intptr_t handle) {
  const int fd = static_cast<int>(handle);
  // The present flags are read first, so that adding FD_CLOEXEC keeps the others; a bad descriptor
  // is passed over.
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// With the signal ignored, such a write returns EPIPE.
void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void useParentConsole() {}

void useUtf8Console() {}

}  // namespace quorvel::os
