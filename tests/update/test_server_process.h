#pragma once
// Starting and ending the update server's Python process. A Windows test under
// Wine starts the build machine's python3 as Wine lets it start any program of
// the machine.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

struct ServerProcess {
  std::intptr_t id = -1;  // the process id on Linux, its handle on Windows
};

// Runs python3 with `args`; throws when it cannot start.
ServerProcess startServerProcess(const std::vector<std::string>& args);
// `path` as that process names it: under Wine, the build machine's own path.
std::string serverPath(const std::filesystem::path& path);
// Ends it, when it runs, and waits for it (under Wine it is asked to end
// itself first: see the server's stop file).
void endServerProcess(ServerProcess& process);

}  // namespace quorvel::testing
