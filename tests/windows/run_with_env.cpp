// Starts a program with environment variables that Wine would otherwise
// replace. Wine sets the user's folders (LOCALAPPDATA, APPDATA, ...) from its
// registry in every process started from Linux, whatever the Linux environment
// holds; a Windows process hands its own environment to the processes it starts.
//
//   run_with_env NAME=VALUE... -- PROGRAM [ARGS...]
//
// The program writes to this one's standard output and error. It ends with
// this launcher: when the launcher's standard input closes (the test is done),
// or when the launcher itself is ended (its job closes). The exit code is the
// program's, or 2 for a wrong command line and 3 when the program did not start.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/os/windows_support.h"

namespace {

HANDLE inheritable(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h != nullptr && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return h;
}

// Ends the job once standard input reaches its end or fails.
DWORD WINAPI endJobWithInput(void* job) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buf[256];
  DWORD n = 0;
  while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
  }
  TerminateJobObject(static_cast<HANDLE>(job), 1);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int i = 1;
  for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
    const std::wstring setting = argv[i];
    const auto eq = setting.find(L'=');
    if (eq == 0 || eq == std::wstring::npos) return 2;
    SetEnvironmentVariableW(setting.substr(0, eq).c_str(), setting.c_str() + eq + 1);
  }
  if (i + 1 >= argc) return 2;
  std::wstring line = quorvel::os::commandLine(std::vector<std::wstring>(argv + i + 1, argv + argc));

  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job == nullptr || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return 3;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
  startup.hStdError = inheritable(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(argv[i + 1], line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                      &info)) {
    return 3;
  }
  if (!AssignProcessToJobObject(job, info.hProcess)) {
    TerminateProcess(info.hProcess, 3);
    return 3;
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  CloseHandle(CreateThread(nullptr, 0, endJobWithInput, job, 0, nullptr));
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  return static_cast<int>(code);
}
