/*
 * Carries out file replacement with plain POSIX calls. The two functions that return a Status turn
 * errno into an error naming the path, while clearing the read-only mark reports nothing.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/os/file_replace.h"

namespace quorvel::os {

Status renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The name changes hands in one step, so whoever opens `to` finds the old file or the new one.
  // Between two file systems it fails with EXDEV.
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(systemError("rename", from.string() + " " + to.string(), {errno, std::generic_category()}));
  }
  return {};
}

Status openForReadWrite(const std::filesystem::path& path) {
  // A running executable gives ETXTBSY here.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(systemError("open", path.string(), {errno, std::generic_category()}));
  ::close(fd);
  return {};
}

void clearReadOnly(const std::filesystem::path& path) {
  // Only the write bit: the executable bits must stay.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

}  // namespace quorvel::os
