/*
 * Picks the signals to handle and logs a separate line for each; the SIGHUP parts compile only
 * where the platform defines it.
 */
#include "platform/shell/quit_signals.h"

#include <csignal>

#include "utils/log.h"

namespace quorvel::shell {

std::vector<int> quitSignals() {
  std::vector<int> signals = {SIGINT, SIGTERM};
#ifdef SIGHUP
  struct sigaction current = {};
  // The null argument makes this a query that changes nothing.
  if (sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) signals.push_back(SIGHUP);
#endif
  return signals;
}

void noteQuitSignal(int signal) {
  switch (signal) {
    case SIGINT: log::step("收到 Ctrl-C，程序退出"); return;
    case SIGTERM: log::step("收到系统的结束请求，程序退出"); return;
#ifdef SIGHUP
    case SIGHUP: log::step("启动程序的终端已关闭，程序退出"); return;
#endif
    default: log::step("收到信号 {}，程序退出", signal); return;
  }
}

}  // namespace quorvel::shell
