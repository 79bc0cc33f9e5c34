#include <system_error>
#include <thread>

#include "platform/os/child_process.h"
#include "platform/os/desktop_open.h"

namespace quorvel::os {

Status openWithDesktop(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path workDir = std::filesystem::current_path(ec);
  if (ec) workDir = "/";
  Result<int> pid = startDetached("xdg-open", {path.string()}, workDir);
  if (!pid) return std::unexpected(Error::wrap(pid.error(), "无法用 xdg-open 打开 {}: {}", path.string(), pid.error()));
  // xdg-open may stay until the program it started ends; it is reaped then.
  std::thread([child = *pid] { waitForChild(child); }).detach();
  return {};
}

}  // namespace quorvel::os
