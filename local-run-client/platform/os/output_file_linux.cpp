#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/output_file.h"

namespace quorvel::os {
namespace {
std::error_code lastError() { return {errno, std::generic_category()}; }
}  // namespace

Result<OutputFile> OutputFile::open(const std::filesystem::path& path, Mode mode, unsigned permissions) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Truncate ? O_TRUNC : O_APPEND);
  const int fd = ::open(path.c_str(), flags, permissions);
  if (fd < 0) return std::unexpected(systemError("open", path.string(), lastError()));
  return OutputFile(fd, path);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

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
