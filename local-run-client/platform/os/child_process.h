#pragma once
// Starting programs that outlive us, and waiting for processes to end.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "utils/error.h"

namespace quorvel::os {

// How a child process ended.
struct ExitStatus {
  std::optional<std::uint32_t> code;  // none when the system gives no exit code (ended by a signal)
  std::string description;            // "退出状态 2", "被信号 9 结束"
  bool success() const { return code == 0u; }
};

// Starts `exe` with `args` in `workDir`, detached from our session and our
// standard input, with none of our other descriptors beyond standard output
// and error, and does not wait for it. An `exe` without a folder is looked up
// in PATH. Returns its process id; a process of ours is reaped by
// waitForChild.
Result<int> startDetached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                          const std::filesystem::path& workDir);

// Blocks until the child `pid`, started by this process, has ended.
ExitStatus waitForChild(int pid);

// Waits up to `limit`, looking every `slice`, until process `pid` is gone.
// True when it is gone or cannot be watched.
bool waitForProcessGone(int pid, std::chrono::milliseconds limit, std::chrono::milliseconds slice);

// Ends this process at once, without running any clean-up.
[[noreturn]] void exitNow(int code);

}  // namespace quorvel::os
