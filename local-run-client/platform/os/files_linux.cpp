/*
 * Reads, creates, replaces and appends to whole files through descriptors, each closed on every
 * way out. Reads check the opened file's type and size before taking its content. A replacement is
 * built under a temporary name and goes through mode, content, fsync and close before the rename
 * shows it to others, and a failure on the way removes it. Appends go through OutputFile.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/os/files.h"
#include "platform/os/output_file.h"

namespace quorvel::os {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the failure; some file systems report write errors only here.
  std::error_code close() {
    const int fd = fd_;
    // Given up before the close, so that the destructor does not close the number again: another
    // thread may have received it for a file of its own by then.
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code{} : lastError();
  }

 private:
  int fd_;
};

// A write may take fewer bytes than it was given: if 4 of 10 are taken, the next round offers the
// remaining 6. A call interrupted by a signal is repeated.
std::error_code writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes) {
  // Without blocking, so that a FIFO with no writer is refused instead of waited on.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(systemError("open", path.string(), lastError()));
  struct stat st {};
  // Asks the descriptor, not the path, so type and size belong to the file being read even if the
  // name is given to another one meanwhile.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(systemError("stat", path.string(), lastError()));
  if (!S_ISREG(st.st_mode)) return failf("{} 不是普通文件，不读取", path.string());
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    return failf("{} 超过 {} 字节，不读取", path.string(), maxBytes);
  }
  std::string out;
  // Reads until the end instead of relying on st_size, since regular files under /proc may report
  // 0 and still have content.
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("read", path.string(), lastError()));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the same bound.
    if (out.size() > maxBytes) return failf("{} 超过 {} 字节，不读取", path.string(), maxBytes);
  }
  return out;
}

std::FILE* openForReading(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }

Status writeNewFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return std::unexpected(systemError("create", path.string(), lastError()));
  // Used only after O_EXCL has created the file, so the unlink removes our own unfinished file and
  // not one that was there before.
  const auto failed = [&](const char* op, std::error_code ec) -> Status {
    ::unlink(path.c_str());
    return std::unexpected(systemError(op, path.string(), ec));
  };
  if (::fchmod(fd.get(), mode) != 0) return failed("chmod", lastError());  // whatever the umask
  if (auto ec = writeAll(fd.get(), bytes)) return failed("write", ec);
  if (auto ec = fd.close()) return failed("close", ec);
  return {};
}

Status writeFileReplacing(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  // Lies in the same folder so that the rename stays within one file system. mkostemp fills in the
  // six X's and creates the file with mode 0600.
  std::string temporary = path.string() + ".XXXXXX";
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(systemError("create", temporary, lastError()));
  struct stat existing {};
  const bool exists = ::lstat(path.c_str(), &existing) == 0;
  // A folder is left to the rename, which names the reason.
  if (exists && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode)) {
    ::unlink(temporary.c_str());
    return std::unexpected(linkRefused(path));
  }
  // For an existing file 07777 keeps the setuid, setgid and sticky bits along with the usual nine.
  const auto permissions = exists ? existing.st_mode & 07777 : mode;
  const auto failed = [&](const char* op, std::error_code ec) -> Status {
    ::unlink(temporary.c_str());
    return std::unexpected(systemError(op, temporary, ec));
  };
  if (::fchmod(fd.get(), permissions) != 0) return failed("chmod", lastError());
  if (auto ec = writeAll(fd.get(), bytes)) return failed("write", ec);
  // The content must be on the disk before the rename, or a crash could leave `path` naming an
  // empty or partial file.
  if (::fsync(fd.get()) != 0) return failed("fsync", lastError());
  if (auto ec = fd.close()) return failed("close", ec);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failed("rename", lastError());
  // The rename itself reaches the disk with the folder.
  if (Fd folder(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_CLOEXEC));
      folder.get() >= 0) {
    ::fsync(folder.get());
  }
  // The new file is already in place here, so a folder that could not be opened or synced is not
  // reported as a failed write.
  return {};
}

Status appendToFile(const std::filesystem::path& path, std::string_view bytes) {
  auto out = OutputFile::open(path, OutputFile::Append, 0644);
  if (!out) return propagate(out);
  // One write call: with O_APPEND the kernel places it at the end as a whole.
  if (auto st = out->write(bytes); !st) return st;
  return out->close();
}

EntryKind entryKind(const std::filesystem::path& path) {
  struct stat st {};
  // lstat looks at the link itself, so a link whose target is gone counts as Link and not as
  // Missing.
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::Missing;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Special;
}

}  // namespace quorvel::os
