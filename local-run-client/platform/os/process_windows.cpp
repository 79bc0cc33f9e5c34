#include "platform/os/process.h"
#include "platform/os/windows_support.h"

#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>

namespace quorvel::os {

int currentProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

std::optional<std::filesystem::path> executablePath() {
  // The call truncates silently when the buffer is too small; grow until it fits.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) return std::filesystem::path(buf.substr(0, n));
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int n = 0;
  std::unique_ptr<wchar_t*, decltype(&::LocalFree)> wide(::CommandLineToArgvW(::GetCommandLineW(), &n), &::LocalFree);
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(narrow(wide.get()[i]));
  return out;
}

void keepFromChildProcesses(std::intptr_t handle) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
}

// Windows sockets report a closed peer as an error; there is no signal to ignore.
void ignoreBrokenPipes() {}

void useParentConsole() {
  if (::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_UNKNOWN) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  std::FILE* ignored = nullptr;
  ignored = std::freopen("CONOUT$", "w", stdout);
  ignored = std::freopen("CONOUT$", "w", stderr);
  (void)ignored;
  ::SetConsoleOutputCP(CP_UTF8);
}

void useUtf8Console() {
  // The console outlives us, and whoever reads it next expects its own code page.
  static const struct Restore {
    UINT codePage = ::GetConsoleOutputCP();
    ~Restore() {
      std::fflush(nullptr);  // what is still buffered was written as UTF-8
      if (codePage != 0) ::SetConsoleOutputCP(codePage);
    }
  } restore;
  if (restore.codePage != 0) ::SetConsoleOutputCP(CP_UTF8);
}

}  // namespace quorvel::os
