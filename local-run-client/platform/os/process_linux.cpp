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

}  // namespace quorvel::os
