#include <windows.h>

#include <stdexcept>

#include "platform/os/windows_support.h"
#include "test_server_process.h"

namespace quorvel::testing {

ServerProcess startServerProcess(const std::vector<std::string>& args) {
  std::wstring line = L"/usr/bin/python3";
  for (const auto& a : args) line += L" \"" + os::widen(a) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    throw std::runtime_error("cannot start the update server");
  }
  ::CloseHandle(info.hThread);
  return {reinterpret_cast<std::intptr_t>(info.hProcess)};
}

void endServerProcess(ServerProcess& process) {
  if (process.id == -1) return;
  const auto handle = reinterpret_cast<HANDLE>(process.id);
  ::TerminateProcess(handle, 1);
  ::WaitForSingleObject(handle, 10000);
  ::CloseHandle(handle);
  process.id = -1;
}

}  // namespace quorvel::testing
