// A stand-in for the program in the hand-off test: it checks, downloads and
// installs an update of the installation folder it is given, exactly as the
// program's front end would drive it, and quits when asked to.
#include <cstdio>
#include <future>

#include "platform/os/files.h"
#include "platform/os/program_log.h"
#include "update/updater.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  // appDir, manifest address, running version, CA file, public key file
  if (argc != 6) return 64;
  auto keyText = os::readFile(argv[5], 65536);
  auto key = keyText ? UpdateKey::fromBase64(*keyText) : Result<UpdateKey>(std::unexpected(keyText.error()));
  if (!key) return std::fprintf(stderr, "key: %s\n", key.error().message().c_str()), 64;
  const std::filesystem::path appDir = argv[1];
  log::setSink(os::programLogSink(appDir));
  struct Finished : EventSink {
    std::promise<std::string> done;
    void emit(std::string_view name, const json::Value& payload) override {
      if (name == kEventUpdateFinished) done.set_value(payload.dump());
    }
  } events;
  std::promise<void> quit;
  UpdaterHooks hooks{[&] { return appDir; }, [&] { return std::optional(appDir / "quorvel"); }, [] { return false; },
                     [&] { quit.set_value(); }, &events};
  Updater updater({argv[2], argv[3], {argv[4]}, *key}, hooks);

  auto info = updater.CheckUpdate();
  if (!info) return std::fprintf(stderr, "check: %s\n", info.error().message().c_str()), 1;
  if (auto st = updater.StartUpdate(); !st) return std::fprintf(stderr, "start: %s\n", st.error().message().c_str()), 1;
  const std::string finished = events.done.get_future().get();
  if (finished != R"({"ok":true})") return std::fprintf(stderr, "download: %s\n", finished.c_str()), 1;
  if (auto st = updater.ApplyUpdateAndRestart(); !st) {
    return std::fprintf(stderr, "install: %s\n", st.error().message().c_str()), 1;
  }
  quit.get_future().wait();
  return 0;
}
