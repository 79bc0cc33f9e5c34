#include "platform/shell/redirect_page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace quorvel::shell {
namespace {

Error errnoError(std::string_view what, const std::filesystem::path& path) {
  return systemError(std::string(what), path.string(), std::error_code(errno, std::generic_category()));
}

// A folder (not a link to one) owned by us that nobody else may enter.
bool closedToOthers(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

Result<std::filesystem::path> privateRuntimeFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    struct stat st {};
    if (::lstat(runtime, &st) == 0 && closedToOthers(st)) return std::filesystem::path(runtime);
  }
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(systemError("temp_directory_path", "", ec));
  const std::filesystem::path folder = temp / fmt::format("quorvel-{}", ::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errnoError("mkdir", folder));
  // It may have been there before us: it must be ours and a real folder, never
  // a link someone planted to have us write elsewhere.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(errnoError("lstat", folder));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return failf("{} 不属于当前用户", folder.string());
  }
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(errnoError("chmod", folder));
  }
  return folder;
}

}  // namespace quorvel::shell
