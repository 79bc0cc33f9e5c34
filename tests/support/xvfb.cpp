#include "support/xvfb.h"

#include <filesystem>
#include <stdexcept>

namespace quorvel::testing {

Xvfb::Xvfb() {
  using namespace std::chrono_literals;
  for (int n = 90; n < 190; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (std::filesystem::exists(socket) || std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
    display_ = ":" + std::to_string(n);
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", display_, "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    if (waitUntil([&] { return std::filesystem::exists(socket); }, 10s)) return;
    server_.reset();
  }
  throw std::runtime_error("no X display could be started");
}

}  // namespace quorvel::testing
