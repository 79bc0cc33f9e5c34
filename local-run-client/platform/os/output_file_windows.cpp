#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/os/output_file.h"
#include "utils/utf8.h"

namespace quorvel::os {
namespace {
std::error_code lastError() { return {errno, std::generic_category()}; }
}  // namespace

Result<OutputFile> OutputFile::open(const std::filesystem::path& path, Mode mode, unsigned permissions) {
  const int flags = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (mode == Truncate ? _O_TRUNC : _O_APPEND);
  // The only permission Windows keeps is whether the owner may write.
  const int pmode = (permissions & 0200) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  const int fd = ::_wopen(path.c_str(), flags, pmode);
  if (fd < 0) return std::unexpected(systemError("open", utf8::text(path), lastError()));
  return OutputFile(fd, path);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::_close(fd_);
}

Status OutputFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const unsigned chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<unsigned>(bytes.size());
    const int n = ::_write(fd_, bytes.data(), chunk);
    if (n < 0) return std::unexpected(systemError("write", utf8::text(path_), lastError()));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status OutputFile::close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  fd_ = -1;
  if (::_close(fd) != 0) return std::unexpected(systemError("close", utf8::text(path_), lastError()));
  return {};
}

}  // namespace quorvel::os
