#pragma once
// App: the application object, alive for the whole process and the one object
// bound to the page. It owns the current settings and the shell context; the
// capture, phone, engine and update state join it as those parts arrive.

#include <atomic>
#include <memory>
#include <string_view>

#include "config.h"
#include "platform/shell/shell.h"

namespace quorvel {

class App {
 public:
  App();

  AppConfig LoadConfig() { return config.LoadConfig(); }
  Status SaveConfig(const AppConfig& c) { return config.SaveConfig(c); }
  std::shared_ptr<const AppConfig> getConfig() const { return config.getConfig(); }

  // The shell's hooks: at start with its context, at close.
  void startup(shell::Context& context);
  void shutdown(shell::Context& context);

  // The shell context, or null before start-up and after shut-down.
  shell::Context* context() const { return ctx.load(); }

  // Sends a line to the page's log panel ("info", "success", "warn", "error", "system").
  void emitLog(std::string_view message, std::string_view level) const;
  // Sends any other event to the page; dropped while no page is there.
  void emitEvent(std::string_view name, const json::Value& payload) const;

 private:
  std::atomic<shell::Context*> ctx{nullptr};
  ConfigStore config;
};

}  // namespace quorvel
