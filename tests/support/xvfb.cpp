#include "support/xvfb.h"

#include <signal.h>

#include <charconv>
#include <stdexcept>

namespace quorvel::testing {

Xvfb::Xvfb() {
  using namespace std::chrono_literals;
  // The server picks a free display itself and writes its number once it
  // accepts clients, so parallel tests never share one. Without -noreset it
  // resets whenever its last client leaves (a probe such as xwininfo), and a
  // program connecting just then is turned away.
  server_ = std::make_unique<ChildProcess>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-noreset", "-screen",
                                                                    "0", "1280x800x24", "-nolisten", "tcp"});
  int number = -1;
  const bool announced = waitUntil(
      [&] {
        const std::string out = server_->output();
        if (!out.ends_with('\n')) return false;
        return std::from_chars(out.data(), out.data() + out.size() - 1, number).ec == std::errc{};
      },
      10s);
  if (!announced) throw std::runtime_error("no X display could be started: " + server_->errors());
  display_ = ":" + std::to_string(number);
}

Xvfb::~Xvfb() {
  // Ended politely, the server removes its lock file and socket.
  server_->signal(SIGTERM);
  server_->waitFor(std::chrono::seconds(5));
}

}  // namespace quorvel::testing
