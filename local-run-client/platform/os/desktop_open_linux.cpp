#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/os/child_process.h"
#include "platform/os/desktop_open.h"
#include "utils/bounded_queue.h"

namespace quorvel::os {

Status openWithDesktop(const std::filesystem::path& path, std::chrono::milliseconds verdictWithin) {
  std::error_code ec;
  std::filesystem::path workDir = std::filesystem::current_path(ec);
  if (ec) workDir = "/";
  Result<int> pid = startDetached("xdg-open", {path.string()}, workDir);
  if (!pid) return std::unexpected(Error::wrap(pid.error(), "无法用 xdg-open 打开 {}", path.string()));
  // xdg-open may stay until the program it started ends; it is reaped then.
  // It ends at once, and unsuccessfully, when it finds nothing to open with.
  auto ended = std::make_shared<BoundedQueue<ExitStatus>>(1);
  std::thread([child = *pid, ended] { ended->tryPush(waitForChild(child)); }).detach();
  if (verdictWithin.count() <= 0) return {};
  const std::optional<ExitStatus> status = ended->popFor(verdictWithin);
  if (status && !status->success())
    return failf("xdg-open 没能打开它（{}），系统里可能没有能打开它的程序", status->description);
  return {};
}

}  // namespace quorvel::os
