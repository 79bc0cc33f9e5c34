/*
 * Starts a child process and keeps its handle until destruction, so waiting, reading the exit code
 * and killing all act on that same process. A failed start leaves the handle null, which the
 * methods check first.
 */
#include "windows_process.h"

namespace quorvel::testing {

std::filesystem::path testProgramDir() {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
  return std::filesystem::path(std::wstring(buf, n)).parent_path();
}

WindowsProcess::WindowsProcess(const std::filesystem::path& exe, const std::vector<std::wstring>& args) {
  // The tests pass plain arguments; only the paths need quotes.
  std::wstring line = L"\"" + exe.wstring() + L"\"";
  for (const auto& a : args) line += L" \"" + a + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
  if (CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    CloseHandle(info.hThread);
    process_ = info.hProcess;
  }
}

WindowsProcess::~WindowsProcess() {
  kill();
  if (process_ != nullptr) CloseHandle(process_);
}

// Gives nullopt both on timeout and when the start failed; started() tells the two apart.
std::optional<DWORD> WindowsProcess::waitFor(std::chrono::milliseconds timeout) {
  if (process_ == nullptr || WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

void WindowsProcess::kill() {
  if (process_ == nullptr || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return;
  TerminateProcess(process_, 1);
  // Termination is asynchronous, so this waits up to ten seconds for the process to be gone.
  WaitForSingleObject(process_, 10000);
}

void killProcess(DWORD pid) {
  // Without SYNCHRONIZE the wait below would fail at once.
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return;
  TerminateProcess(h, 1);
  WaitForSingleObject(h, 10000);
  CloseHandle(h);
}

}  // namespace quorvel::testing
