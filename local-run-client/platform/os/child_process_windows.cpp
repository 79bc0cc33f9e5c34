#include <map>
#include <mutex>

#include "platform/os/child_process.h"
#include "platform/os/windows_support.h"

namespace quorvel::os {
namespace {

// The handles of the children we started, kept until someone waits for them:
// a process object lives as long as a handle to it, so its exit code can still
// be read after it ended, and its id cannot be given to another process.
std::mutex childrenMu;
std::map<int, Handle>& children() {
  static std::map<int, Handle> map;
  return map;
}

std::string exitDescription(DWORD code) {
  // Crashes end with a status code, which reads better in hexadecimal.
  return code >= 0xC0000000u ? fmt::format("退出状态 0x{:08X}", code) : fmt::format("退出状态 {}", code);
}

// Starts `exe` detached from us: no console and a process group of its own,
// as it must outlive us and our console. `extraFlags` are added to those.
Result<PROCESS_INFORMATION> createDetached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                           const std::filesystem::path& workDir, DWORD extraFlags) {
  std::vector<std::wstring> wide = {exe.wstring()};
  for (const auto& a : args) wide.push_back(widen(a));
  std::wstring line = commandLine(wide);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  constexpr DWORD kFlags = CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS;  // 0x208
  const std::wstring dir = workDir.wstring();
  if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, kFlags | extraFlags, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &startup, &info)) {
    return std::unexpected(systemError("start", utf8::text(exe), lastWindowsError()));
  }
  return info;
}

}  // namespace

Result<int> startDetached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                          const std::filesystem::path& workDir) {
  Result<PROCESS_INFORMATION> info = createDetached(exe, args, workDir, 0);
  if (!info) return propagate(info);
  ::CloseHandle(info->hThread);
  const int pid = static_cast<int>(info->dwProcessId);
  std::lock_guard lock(childrenMu);
  children()[pid] = Handle(info->hProcess);
  return pid;
}

Result<Handle> newJobEndingWithItsHandle() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return std::unexpected(systemError("CreateJobObject", "", lastWindowsError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return std::unexpected(systemError("SetInformationJobObject", "", lastWindowsError()));
  }
  return job;
}

Result<DWORD> startInJob(HANDLE job, const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const std::filesystem::path& workDir) {
  Result<PROCESS_INFORMATION> info = createDetached(exe, args, workDir, CREATE_SUSPENDED);
  if (!info) return propagate(info);
  Handle process(info->hProcess), thread(info->hThread);
  if (!::AssignProcessToJobObject(job, process.get())) {
    const Error failed = systemError("AssignProcessToJobObject", utf8::text(exe), lastWindowsError());
    ::TerminateProcess(process.get(), 1);
    return std::unexpected(failed);
  }
  ::ResumeThread(thread.get());
  return info->dwProcessId;
}

ExitStatus waitForChild(int pid) {
  Handle process;
  {
    std::lock_guard lock(childrenMu);
    if (auto it = children().find(pid); it != children().end()) {
      process = std::move(it->second);
      children().erase(it);
    }
  }
  if (!process) {
    process = Handle(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  }
  if (!process) return {std::nullopt, lastWindowsError().message()};
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    return {std::nullopt, lastWindowsError().message()};
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return {std::nullopt, lastWindowsError().message()};
  return {static_cast<std::uint32_t>(code), exitDescription(code)};
}

bool waitForProcessGone(int pid, std::chrono::milliseconds limit, std::chrono::milliseconds slice) {
  if (pid <= 0) return true;
  Handle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process) return true;  // gone already, or not ours to watch
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const DWORD wait = ::WaitForSingleObject(process.get(), static_cast<DWORD>(std::min(left, slice).count()));
    if (wait != WAIT_TIMEOUT) return true;  // ended, or the wait failed: both count as ended
  }
}

void exitNow(int code) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace quorvel::os
