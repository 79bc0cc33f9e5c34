#pragma once
// What the *_windows.cpp files share: text and error codes at the system-call
// boundary (the system speaks UTF-16, the program UTF-8) and an owned handle.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "utils/error.h"
#include "utils/utf8.h"

namespace quorvel::os {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The command line from which a program's C runtime (and CommandLineToArgvW)
// reads back exactly `args`, the program first.
std::wstring commandLine(const std::vector<std::wstring>& args);

// The text value `name` (null: the key's default value) of `key`\`subKey`
// (null: `key` itself); none when it is missing, not text or longer than a
// long path.
std::optional<std::wstring> registryText(HKEY key, const wchar_t* subKey, const wchar_t* name);

// The system's own text for a Win32 error or an HRESULT; empty when it has none.
std::string systemMessage(DWORD code);

// A Win32 error code whose message is the system's own text.
std::error_code windowsError(DWORD code);
inline std::error_code lastWindowsError() { return windowsError(::GetLastError()); }

// A kernel handle closed with its owner; INVALID_HANDLE_VALUE and null both mean none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// A job object whose processes all end when its last handle closes: when it
// is closed, and when its owner ends in any way (a crash, a forced exit).
Result<Handle> newJobEndingWithItsHandle();

// Starts `exe` with `args` in `workDir` as startDetached does, but inside
// `job`; it is held suspended until it is in, so that nothing it starts
// escapes. Returns its process id.
Result<DWORD> startInJob(HANDLE job, const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const std::filesystem::path& workDir);

// Opens `path` itself, never what a reparse point (a symbolic link or a
// junction) leads to, and refuses anything but a file on a disk with one name;
// others may read, write, rename or delete it meanwhile, as on Linux. A file
// it creates gets `attributes`.
Result<Handle> openOwnFile(const std::filesystem::path& path, DWORD access, DWORD disposition,
                           DWORD attributes = FILE_ATTRIBUTE_NORMAL);

}  // namespace quorvel::os
