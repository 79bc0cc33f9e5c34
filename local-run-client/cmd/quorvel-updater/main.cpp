// quorvel-updater: applies the update plan it is given once the program has
// quit, then starts the program again. It has no window; it speaks only
// through the error box.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/os/message_box.h"
#include "platform/os/process.h"
#include "update/apply/apply.h"
#include "utils/utf8.h"

int main(int argc, char** argv) {
  using namespace quorvel::updateapply;
  const std::vector<std::string> args = quorvel::os::commandLineArguments(argc, argv);
  if (auto plan = applyUpdatePlanArgument(args)) {
    Run(quorvel::utf8::path(*plan));
    return 0;
  }
  const std::string self = args.empty() ? "quorvel-updater" : std::filesystem::path(args[0]).filename().string();
  quorvel::os::ShowError(
      "青禾册 - 更新器",
      fmt::format("用法：{} {} <更新计划文件>\n\n本程序由「青禾册」在安装更新时自动调用，不需要手动运行。", self,
                  kApplyUpdateOption));
  return 2;
}
