// Stand-in for the program around its window: it adds its process id to
// runs.txt in its working folder (the installation folder), shows the shell's
// window titled QUORVEL_TEST_WINDOW_TITLE (the app window of the browser
// registered as Edge) and ends when a
// file end.txt appears there: "quit" quits the shell as the update hand-off
// does, "exit" ends the process at once as the hand-off's forced exit does.
// Two minutes at most, should a test end before it could end us.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/os/child_process.h"
#include "platform/os/windows_support.h"
#include "platform/shell/shell.h"

namespace {

using namespace std::chrono_literals;

std::string endRequest() {
  std::string text;
  if (std::FILE* f = std::fopen("end.txt", "r")) {
    char buffer[16] = {};
    text.assign(buffer, std::fread(buffer, 1, sizeof buffer - 1, f));
    std::fclose(f);
    std::remove("end.txt");
  }
  return text;
}

}  // namespace

int main() {
  if (std::FILE* runs = std::fopen("runs.txt", "a")) {
    std::fprintf(runs, "%lu\n", GetCurrentProcessId());
    std::fclose(runs);
  }
  std::jthread watcher;
  quorvel::shell::Options options;
  const wchar_t* title = _wgetenv(L"QUORVEL_TEST_WINDOW_TITLE");
  options.title = title != nullptr ? quorvel::os::narrow(title) : "青禾册";
  options.startup = [&watcher](quorvel::shell::Context& context) {
    watcher = std::jthread([&context](std::stop_token stop) {
      for (auto waited = 0ms; waited < 120s && !stop.stop_requested(); waited += 100ms) {
        const std::string request = endRequest();
        if (request == "exit") quorvel::os::exitNow(0);
        if (request == "quit") break;
        std::this_thread::sleep_for(100ms);
      }
      if (!stop.stop_requested()) context.quit();
    });
  };
  // Joined before the shell goes.
  options.shutdown = [&watcher](quorvel::shell::Context&) { watcher = std::jthread(); };
  return quorvel::shell::runWindow(options) ? 0 : 1;
}
