#pragma once
// Programs the Windows tests start: the fake spreadsheet programs, the updater
// and the program it restarts. Each is ended by its id when the test is done.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

// The folder of the running test program; its helper programs lie beside it.
std::filesystem::path testProgramDir();

class WindowsProcess {
 public:
  WindowsProcess(const std::filesystem::path& exe, const std::vector<std::wstring>& args);
  ~WindowsProcess();  // ends a process still running
  WindowsProcess(const WindowsProcess&) = delete;
  WindowsProcess& operator=(const WindowsProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  // The exit code once it ended within `timeout`.
  std::optional<DWORD> waitFor(std::chrono::milliseconds timeout);
  void kill();

 private:
  HANDLE process_ = nullptr;
};

// Ends the process with this id, if it still runs, and waits for it.
void killProcess(DWORD pid);

}  // namespace quorvel::testing
