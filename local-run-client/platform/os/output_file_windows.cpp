/*
 * Opens the file as a Win32 handle, then passes it to a C runtime descriptor that the object owns
 * until it is closed or moved from. Writing and closing go through that descriptor, so their
 * errors come from errno, while those of the opening steps come from Windows.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/os/output_file.h"
#include "platform/os/windows_support.h"
#include "utils/utf8.h"

namespace quorvel::os {
namespace {
std::error_code lastError() { return {errno, std::generic_category()}; }
}  // namespace

Result<OutputFile> OutputFile::open(const std::filesystem::path& path, Mode mode, unsigned permissions) {
  // The only permission Windows keeps is whether the owner may write.
  const DWORD attributes = (permissions & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  // Truncated only once it is known to be a file of its own.
  auto h = openOwnFile(path, mode == Append ? FILE_APPEND_DATA : GENERIC_WRITE, OPEN_ALWAYS, attributes);
  if (!h) return propagate(h);
  // The new handle stands at position 0, so setting the end there empties the file.
  if (mode == Truncate && !::SetEndOfFile(h->get())) {
    return std::unexpected(systemError("truncate", utf8::text(path), lastWindowsError()));
  }
  const int fd =
      ::_open_osfhandle(reinterpret_cast<intptr_t>(h->get()), _O_WRONLY | _O_BINARY | (mode == Append ? _O_APPEND : 0));
  if (fd < 0) return std::unexpected(systemError("open", utf8::text(path), lastError()));
  // The descriptor owns the handle from here, and _close closes both. Released any earlier, the
  // handle would leak if the conversion failed; kept, it would be closed twice.
  h->release();
  return OutputFile(fd, path);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::_close(fd_);
}

Status OutputFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // _write returns an int, and a piece of at most 1 GiB keeps the count within its range.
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
  // Cleared before closing, so that neither a second call nor the destructor closes the number
  // again, even after a failure.
  fd_ = -1;
  if (::_close(fd) != 0) return std::unexpected(systemError("close", utf8::text(path_), lastError()));
  return {};
}

}  // namespace quorvel::os
