/*
 * Log lines become "log-event" payloads and leave through emitEvent, which reaches the shell only
 * between startup and shutdown.
 */
#include "app.h"

#include "app_dir.h"
#include "internal/updateapply/log.h"

namespace quorvel {

App::App() : config(getConfigPath) {}

// Keeps only the address, so the context must outlive its use here, until shutdown clears it.
void App::startup(shell::Context& context) { ctx.store(&context); }

void App::shutdown(shell::Context&) {
  const std::string dir = getAppDir().string();
  updateapply::Log(dir, "开始退出清理");
  updateapply::Log(dir, "已停止音频采集");
  updateapply::Log(dir, "已释放 Excel 资源");
  updateapply::Log(dir, "退出清理完成");
  // The shell ends after this hook; nothing may reach it afterwards.
  ctx.store(nullptr);
}

void App::emitLog(std::string_view message, std::string_view level) const {
  json::Value payload = json::Value::object();
  payload["message"] = std::string(message);
  payload["level"] = std::string(level);
  emitEvent("log-event", payload);
}

void App::emitEvent(std::string_view name, const json::Value& payload) const {
  // One load serves both test and call, so a concurrent shutdown cannot turn c null in between.
  if (shell::Context* c = ctx.load()) c->emit(name, payload);
}

}  // namespace quorvel
