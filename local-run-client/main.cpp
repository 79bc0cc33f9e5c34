// quorvel's entry. The window arrives with the desktop shell; until then the
// program shows what it has: its version and a round trip of its settings file.
#include <fmt/format.h>

#include "app.h"
#include "app_dir.h"
#include "internal/updateapply/log.h"
#include "version.h"

int main() {
  using namespace quorvel;
  const std::string dir = getAppDir().string();
  updateapply::Log(dir, "启动：版本 {}", GetAppVersion());

  App app;
  const AppConfig loaded = app.LoadConfig();
  fmt::print("青禾册 {}\n程序目录：{}\n", GetAppVersion(), dir);
  if (auto saved = app.SaveConfig(loaded); !saved) {
    fmt::print(stderr, "保存配置失败：{}\n", saved.error());
    return 1;
  }
  fmt::print("当前配置（{}）：\n{}\n", getConfigPath().string(), encodeConfigFile(loaded));
  updateapply::Log(dir, "退出");
  return 0;
}
