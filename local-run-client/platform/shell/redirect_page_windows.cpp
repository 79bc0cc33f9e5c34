/*
 * Places the folder under LOCALAPPDATA and returns an error when that gives no path.
 */
#include "platform/shell/redirect_page.h"

#include <system_error>

#include "platform/os/user_folders.h"
#include "utils/utf8.h"

namespace quorvel::shell {

Result<std::filesystem::path> privateRuntimeFolder() {
  const auto local = os::pathFromEnvironment("LOCALAPPDATA");
  if (!local) return failf("没有 LOCALAPPDATA 文件夹");
  const std::filesystem::path folder = *local / "quorvel" / "run";
  std::error_code ec;
  // Makes both levels as needed; folders that already exist are no error.
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(systemError("create_directories", utf8::text(folder), ec));
  return folder;
}

}  // namespace quorvel::shell
