/*
 * Runs the server through posix_spawnp, which finds python3 on the PATH, and ends it with SIGKILL,
 * waiting so that no zombie stays.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>

#include "test_server_process.h"

extern char** environ;

namespace quorvel::testing {

ServerProcess startServerProcess(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"python3"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start the update server");
  }
  return {pid};
}

std::string serverPath(const std::filesystem::path& path) { return path.string(); }

void endServerProcess(ServerProcess& process) {
  // kill() takes 0 and negative ids as process groups, so the unset -1 must not reach it;
  // resetting the id makes a second call do nothing.
  if (process.id <= 0) return;
  ::kill(static_cast<pid_t>(process.id), SIGKILL);
  ::waitpid(static_cast<pid_t>(process.id), nullptr, 0);
  process.id = -1;
}

}  // namespace quorvel::testing
