/*
 * Starts python3 by its Unix path with its standard streams on NUL, keeps the process handle as
 * the id, and turns paths into the form that process knows. Ending it relies on the stop file
 * having been written first, since the process gets five seconds to leave by itself before it is
 * terminated.
 */
#include <windows.h>

#include <stdexcept>

#include "platform/os/windows_support.h"
#include "test_server_process.h"
#include "utils/utf8.h"

namespace quorvel::testing {

ServerProcess startServerProcess(const std::vector<std::string>& args) {
  std::vector<std::wstring> wide = {L"/usr/bin/python3"};
  for (const auto& a : args) wide.push_back(os::widen(a));
  std::wstring line = os::commandLine(wide);
  // Its output goes nowhere: it must not hold the test runner's pipes open.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE nowhere = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inheritable, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // The handle was made inheritable and the process is created with inheritance on; the child then
  // has its own copy, so ours can be closed after the start.
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere;
  PROCESS_INFORMATION info{};
  const BOOL started =
      ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
  ::CloseHandle(nowhere);
  if (!started) throw std::runtime_error("cannot start the update server");
  ::CloseHandle(info.hThread);
  return {reinterpret_cast<std::intptr_t>(info.hProcess)};
}

std::string serverPath(const std::filesystem::path& path) {
  // Wine's own call for it; without Wine the path stays as it is.
  using UnixName = char*(CDECL*)(const wchar_t*);
  // Wine exports this function from kernel32 and Windows does not, so a missing export means plain
  // Windows.
  const FARPROC found = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  if (found == nullptr) return utf8::text(path);
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(found));
  char* name = unixName(path.c_str());
  if (name == nullptr) return utf8::text(path);
  std::string out(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return out;
}

void endServerProcess(ServerProcess& process) {
  if (process.id == -1) return;
  const auto handle = reinterpret_cast<HANDLE>(process.id);
  if (::WaitForSingleObject(handle, 5000) != WAIT_OBJECT_0) ::TerminateProcess(handle, 1);
  ::WaitForSingleObject(handle, 5000);
  ::CloseHandle(handle);
  process.id = -1;
}

}  // namespace quorvel::testing
