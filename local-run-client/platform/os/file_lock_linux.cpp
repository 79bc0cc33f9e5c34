#include "platform/os/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "utils/utf8.h"

namespace quorvel::os {

Result<std::optional<FileLock>> FileLock::tryTake(const std::filesystem::path& path) {
  // Close-on-exec: a program we start must not hold our lock after we are gone.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(systemError("open", utf8::text(path), {errno, std::generic_category()}));
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return std::nullopt;
  return std::unexpected(systemError("flock", utf8::text(path), {err, std::generic_category()}));
}

void FileLock::release() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

}  // namespace quorvel::os
