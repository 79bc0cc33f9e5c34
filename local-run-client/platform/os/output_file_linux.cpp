#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/files.h"
#include "platform/os/output_file.h"

namespace quorvel::os {
namespace {
std::error_code lastError() { return {errno, std::generic_category()}; }
}  // namespace

Result<OutputFile> OutputFile::open(const std::filesystem::path& path, Mode mode, unsigned permissions) {
  // Not through a link, and without waiting on a FIFO that nobody reads;
  // truncated only once it is known to be a file of its own.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (mode == Append ? O_APPEND : 0);
  const int fd = ::open(path.c_str(), flags, permissions);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENXIO) return std::unexpected(linkRefused(path));
    return std::unexpected(systemError("open", path.string(), lastError()));
  }
  OutputFile file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(systemError("stat", path.string(), lastError()));
  // A second name of the file is a link too: writing would change the other.
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return std::unexpected(linkRefused(path));
  if (mode == Truncate && ::ftruncate(fd, 0) != 0) {
    return std::unexpected(systemError("truncate", path.string(), lastError()));
  }
  return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status OutputFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("write", path_.string(), lastError()));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status OutputFile::close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return std::unexpected(systemError("close", path_.string(), lastError()));
  return {};
}

}  // namespace quorvel::os
