#pragma once
// App: the application object, alive for the whole process. It owns the
// current settings; the capture, phone, engine and update state join it as
// those parts arrive.

#include <memory>

#include "config.h"

namespace quorvel {

class App {
 public:
  App();

  AppConfig LoadConfig() { return config.LoadConfig(); }
  Status SaveConfig(const AppConfig& c) { return config.SaveConfig(c); }
  std::shared_ptr<const AppConfig> getConfig() const { return config.getConfig(); }

 private:
  ConfigStore config;
};

}  // namespace quorvel
