#pragma once
// Real processes for tests: started with posix_spawn, their standard output
// and error captured in files, ended by their id.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

class ChildProcess {
 public:
  // `env` entries are added to (or replace in) this process's environment; a
  // value of nullopt removes the variable.
  ChildProcess(std::vector<std::string> argv, std::vector<std::pair<std::string, std::optional<std::string>>> env = {});
  ~ChildProcess();  // kills and reaps a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once the child has ended within `timeout`; a child ended
  // by a signal gives 128 + the signal.
  std::optional<int> waitFor(std::chrono::milliseconds timeout);
  void signal(int sig);
  std::string output() const;  // standard output so far
  std::string errors() const;  // standard error so far

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path dir_;
};

// Polls `condition` every 20 ms until it holds or `timeout` passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

// The folder of the running test executable (the build folder of its target).
std::filesystem::path testBinaryDir();

}  // namespace quorvel::testing
