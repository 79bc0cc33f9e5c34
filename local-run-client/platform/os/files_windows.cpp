/*
 * Reads, creates, replaces and appends to files through Win32 handles, reporting failures as error
 * values. Reading is bounded by a size the caller gives. A new file is created only where none
 * exists, while replacing writes a copy beside the target and renames it over the old one, so a
 * failed write leaves the old content as it was. Appending writes in place under a lock. Replacing
 * and appending both open through openOwnFile.
 */
#include "platform/os/files.h"
#include "platform/os/windows_support.h"

#include <sddl.h>

#include <memory>

namespace quorvel::os {
namespace {

// Others may read, write, rename or delete the file while we hold it, as on Linux.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Handle openFile(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  return Handle(::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// WriteFile counts in 32 bits, so longer data goes out in pieces of at most 1 GiB: 2.5 GiB takes
// at least three calls. Each turn drops only what was reported as written, so a short write goes
// on from there.
std::error_code writeAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) return lastWindowsError();
    bytes.remove_prefix(written);
  }
  return {};
}

// The Convert functions below allocate with LocalAlloc, so their results must go back through
// LocalFree, not delete.
struct LocalFreeDeleter {
  void operator()(void* p) const { ::LocalFree(p); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

// An access list that lets the current user alone in and takes nothing from
// the folder: what mode 0600 is on Linux.
Result<SecurityDescriptor> currentUserOnly() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return std::unexpected(systemError("OpenProcessToken", "", lastWindowsError()));
  }
  const Handle ownedToken(token);
  // The call puts the SID behind the TOKEN_USER in this same buffer and User.Sid points at it, so
  // there is room for the longest SID and the buffer must live until the SID is text.
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  LPWSTR sid = nullptr;
  if (!::GetTokenInformation(token, TokenUser, user, sizeof user, &size) ||
      !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid)) {
    return std::unexpected(systemError("GetTokenInformation", "", lastWindowsError()));
  }
  // P blocks inherited entries, and the single entry allows (A) full file access (FA). For the SID
  // S-1-5-18 the text is D:P(A;;FA;;;S-1-5-18).
  const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
  ::LocalFree(sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return std::unexpected(systemError("ConvertStringSecurityDescriptorToSecurityDescriptor", "", lastWindowsError()));
  }
  return SecurityDescriptor(descriptor);
}

}  // namespace

Result<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes) {
  Handle h = openFile(path, GENERIC_READ, OPEN_EXISTING);
  if (!h) return std::unexpected(systemError("open", utf8::text(path), lastWindowsError()));
  LARGE_INTEGER size{};
  // Pipes and consoles have no length to check beforehand, so only disk files go on.
  if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileSizeEx(h.get(), &size)) {
    return failf("{} 不是普通文件，不读取", utf8::text(path));
  }
  // Refuses a large file before any of it is read; exactly maxBytes is still accepted.
  if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
    return failf("{} 超过 {} 字节，不读取", utf8::text(path), maxBytes);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) {
      return std::unexpected(systemError("read", utf8::text(path), lastWindowsError()));
    }
    if (n == 0) break;
    out.append(buf, n);
    // A file that grows while it is read is held to the same bound.
    if (out.size() > maxBytes) return failf("{} 超过 {} 字节，不读取", utf8::text(path), maxBytes);
  }
  return out;
}

std::FILE* openForReading(const std::filesystem::path& path) { return ::_wfopen(path.c_str(), L"rb"); }

Status writeNewFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  SecurityDescriptor descriptor;
  // One group or other bit is enough to leave the private list out: 0600 & 077 is 0 and gets it,
  // 0644 & 077 is 044 and gets the default security.
  if ((mode & 077) == 0) {
    auto ownerOnly = currentUserOnly();
    if (!ownerOnly) return std::unexpected(Error::wrap(ownerOnly.error(), "{}", utf8::text(path)));
    descriptor = std::move(*ownerOnly);
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  Handle h(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, descriptor ? &attributes : nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return std::unexpected(systemError("create", utf8::text(path), lastWindowsError()));
  if (auto ec = writeAll(h.get(), bytes)) {
    // The file was opened without sharing, so it can't be deleted until this handle is closed.
    // CREATE_NEW made it here, so no earlier file is lost.
    h.reset();
    ::DeleteFileW(path.c_str());
    return std::unexpected(systemError("write", utf8::text(path), ec));
  }
  return {};
}

Status writeFileReplacing(const std::filesystem::path& path, std::string_view bytes, unsigned /*mode*/) {
  std::filesystem::path temporary = path;
  temporary += L".new";
  // The error code is an argument, taken before this body runs, so the deletion can't overwrite
  // it.
  const auto failed = [&](const char* op, std::error_code ec) -> Status {
    ::DeleteFileW(temporary.c_str());
    return std::unexpected(systemError(op, utf8::text(temporary), ec));
  };
  const EntryKind existing = entryKind(path);
  if (existing == EntryKind::Link || existing == EntryKind::Special) return std::unexpected(linkRefused(path));
  // A leftover (or a planted link) is removed itself, and the copy made anew.
  ::DeleteFileW(temporary.c_str());
  {
    auto h = openOwnFile(temporary, GENERIC_WRITE, CREATE_NEW);
    if (!h) return propagate(h);
    if (auto ec = writeAll(h->get(), bytes)) return failed("write", ec);
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content.
    if (!::FlushFileBuffers(h->get())) return failed("flush", lastWindowsError());
  }
  if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return failed("rename", lastWindowsError());
  }
  return {};
}

Status appendToFile(const std::filesystem::path& path, std::string_view bytes) {
  // Append-only access places every write at the end. Not every file system
  // (network shares, Wine) does that as one step, so writers also take turns
  // through a lock on the whole file, which every process honours.
  auto opened = openOwnFile(path, FILE_APPEND_DATA, OPEN_ALWAYS);
  if (!opened) return propagate(opened);
  const HANDLE h = opened->get();
  OVERLAPPED whole{};
  const bool locked = ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
  DWORD written = 0;
  const bool wrote = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  // Taken before unlocking, which could change the last error.
  const std::error_code writeError = wrote ? std::error_code{} : lastWindowsError();
  if (locked) ::UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
  if (!wrote) return std::unexpected(systemError("write", utf8::text(path), writeError));
  if (written != bytes.size()) {
    return std::unexpected(systemError("write", utf8::text(path), std::make_error_code(std::errc::io_error)));
  }
  return {};
}

EntryKind entryKind(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::Missing;
  // Checked first, because a junction or folder link also carries the directory attribute.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Folder;
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? EntryKind::Special : EntryKind::File;
}

}  // namespace quorvel::os
