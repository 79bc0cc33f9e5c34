#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/child_process.h"

extern char** environ;

namespace quorvel::os {

Result<int> startDetached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                          const std::filesystem::path& workDir) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  // Our sockets and files are not its business: a listener it inherited would
  // stay taken, unanswered, for as long as it runs (and be passed on to what it
  // starts, such as the restarted program).
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // A session of its own: our terminal and our process group may go away before it does.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<std::string> argvText = {exe.string()};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = exe.has_parent_path() ? posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ)
                                       : posix_spawnp(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(systemError("start", exe.string(), {rc, std::generic_category()}));
  return static_cast<int>(pid);
}

ExitStatus waitForChild(int pid) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return {std::nullopt, std::error_code(errno, std::generic_category()).message()};
  if (WIFEXITED(status)) {
    const auto code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    return {code, fmt::format("退出状态 {}", code)};
  }
  return {std::nullopt, fmt::format("被信号 {} 结束", WTERMSIG(status))};
}

bool waitForProcessGone(int pid, std::chrono::milliseconds limit, std::chrono::milliseconds slice) {
  if (pid <= 0) return true;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;  // gone already, or not ours to watch
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool gone = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min(left, slice).count()));
    if (rc != 0 && !(rc < 0 && errno == EINTR)) {
      gone = true;  // ended, or the wait failed: both count as ended
      break;
    }
  }
  ::close(fd);
  return gone;
}

void exitNow(int code) { ::_exit(code); }

}  // namespace quorvel::os
