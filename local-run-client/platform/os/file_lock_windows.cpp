#include "platform/os/file_lock.h"

#include "platform/os/windows_support.h"

namespace quorvel::os {

Result<std::optional<FileLock>> FileLock::tryTake(const std::filesystem::path& path) {
  // Not inheritable (no security attributes): a program we start must not hold our lock.
  const HANDLE h =
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(systemError("open", utf8::text(path), lastWindowsError()));
  // Closing the handle lets go of the lock, so the handle is all we keep.
  FileLock lock(reinterpret_cast<std::intptr_t>(h));
  OVERLAPPED whole{};
  if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) return lock;
  const DWORD err = ::GetLastError();
  if (err == ERROR_LOCK_VIOLATION) return std::nullopt;
  return std::unexpected(systemError("LockFileEx", utf8::text(path), windowsError(err)));
}

void FileLock::release() {
  if (handle_ != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
}

}  // namespace quorvel::os
