// What the program does about earlier updates when it starts: used by
// scripts/measure-update-kill.py to restart "the program" after a crash.
#include "platform/os/process.h"
#include "update/updater.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  if (argc != 2) return 64;
  const std::filesystem::path appDir = argv[1];
  UpdaterHooks hooks{[&] { return appDir; }, [] { return os::executablePath(); }, [] { return false; }, [] {}, nullptr};
  UpdaterTimings timings;
  timings.cleanupRetry = std::chrono::milliseconds(0);
  Updater updater({"", "1.0", {}}, hooks, timings);
  updater.cleanupUpdateArtifacts();
  return 0;
}
