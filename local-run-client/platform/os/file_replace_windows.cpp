/*
 * Carries out file replacement through Win32 calls. Failures of the rename and of the trial
 * opening come back as errors with the system's reason, while clearing the read-only mark reports
 * nothing.
 */
#include "platform/os/file_replace.h"
#include "platform/os/windows_support.h"

namespace quorvel::os {

Status renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a copy.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return std::unexpected(systemError("rename", utf8::text(from) + " " + utf8::text(to), lastWindowsError()));
  }
  return {};
}

Status openForReadWrite(const std::filesystem::path& path) {
  // A running executable, or a file another program opened without sharing,
  // gives a sharing violation here.
  Handle h(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return std::unexpected(systemError("open", utf8::text(path), lastWindowsError()));
  return {};
}

void clearReadOnly(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing file would look
  // read-only.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
}

}  // namespace quorvel::os
