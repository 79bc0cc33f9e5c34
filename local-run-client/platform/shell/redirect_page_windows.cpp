#include "platform/shell/redirect_page.h"

#include <system_error>

#include "platform/os/files.h"
#include "platform/os/user_folders.h"
#include "utils/utf8.h"

namespace quorvel::shell {

Result<std::filesystem::path> privateRuntimeFolder() {
  const auto local = os::pathFromEnvironment("LOCALAPPDATA");
  if (!local) return failf("没有 LOCALAPPDATA 文件夹");
  const std::filesystem::path folder = *local / "quorvel" / "run";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(systemError("create_directories", utf8::text(folder), ec));
  return folder;
}

Result<std::filesystem::path> writeRedirectPage(const std::filesystem::path& folder, std::string_view name,
                                                std::string_view url) {
  const std::filesystem::path file = folder / name;
  // The folder's own access rights (the user's) go to the file.
  if (Status written = os::writeFile(file, redirectPageText(url), 0600); !written) {
    return std::unexpected(written.error());
  }
  return file;
}

}  // namespace quorvel::shell
