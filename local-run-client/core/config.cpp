#include "core/config.h"


#include "platform/os/files.h"
#include "utils/white_space.h"

namespace quorvel {

const ModeConfig& AppConfig::ActiveMode() const {
  return InputMode == "symbol" ? SymbolMode : ScoreMode;
}

AppConfig defaultAppConfig() {
  AppConfig c;
  c.InputMode = "score";
  c.ScoreMode = ModeConfig{"A", 1, "B", ""};
  c.SymbolMode = ModeConfig{"A", 1, "B", std::string(kDefaultSymbol)};
  c.Sensitivity = 50;
  return c;
}

Status decodeInto(const json::Value& v, ModeConfig& out) {
  return json::decodeRecord(v, json::field("nameCol", out.NameCol),
                            json::field("startRow", out.StartRow),
                            json::field("targetCol", out.TargetCol),
                            json::field("symbol", out.Symbol));
}

Status decodeInto(const json::Value& v, AppConfig& out) {
  return json::decodeRecord(v, json::field("inputMode", out.InputMode),
                            json::field("audioInput", out.AudioInput),
                            json::field("scoreMode", out.ScoreMode),
                            json::field("symbolMode", out.SymbolMode),
                            json::field("sensitivity", out.Sensitivity));
}

json::Value toJson(const ModeConfig& m) {
  json::Value v = json::Value::object();
  v["nameCol"] = m.NameCol;
  v["startRow"] = m.StartRow;
  v["targetCol"] = m.TargetCol;
  if (!m.Symbol.empty()) v["symbol"] = m.Symbol;
  return v;
}

json::Value toJson(const AppConfig& c) {
  json::Value v = json::Value::object();
  v["inputMode"] = c.InputMode;
  v["audioInput"] = c.AudioInput;
  v["scoreMode"] = toJson(c.ScoreMode);
  v["symbolMode"] = toJson(c.SymbolMode);
  v["sensitivity"] = c.Sensitivity;
  return v;
}

ModeConfig mergeModeDefaults(ModeConfig mode, const ModeConfig& defaults) {
  // Only the emptiness test uses the cleaned form; a usable column stays as typed.
  if (isBlank(mode.NameCol)) mode.NameCol = defaults.NameCol;
  if (mode.StartRow < 1) mode.StartRow = defaults.StartRow;
  if (isBlank(mode.TargetCol)) mode.TargetCol = defaults.TargetCol;
  if (mode.Symbol.empty()) mode.Symbol = defaults.Symbol;
  return mode;
}

AppConfig normalizeLoadedConfig(AppConfig c) {
  const AppConfig defaults = defaultAppConfig();
  c.ScoreMode = mergeModeDefaults(std::move(c.ScoreMode), defaults.ScoreMode);
  c.SymbolMode = mergeModeDefaults(std::move(c.SymbolMode), defaults.SymbolMode);
  if (c.InputMode != "score" && c.InputMode != "symbol") c.InputMode = "score";
  if (c.Sensitivity <= 0) c.Sensitivity = 50;
  if (c.AudioInput != "phone") c.AudioInput = "mic";
  return c;
}

std::string encodeConfigFile(const AppConfig& c) { return json::dump(toJson(c), true); }

ConfigStore::ConfigStore(PathFn configPath) : configPath_(std::move(configPath)) {}

AppConfig ConfigStore::LoadConfig() {
  AppConfig result = defaultAppConfig();
  if (auto bytes = os::readFile(configPath_())) {
    AppConfig decoded;
    if (json::decodeDocument(*bytes, decoded)) result = normalizeLoadedConfig(std::move(decoded));
  }
  setConfig(std::make_shared<const AppConfig>(result));
  return result;
}

Status ConfigStore::SaveConfig(const AppConfig& c) {
  auto record = std::make_shared<const AppConfig>(c);
  const std::string bytes = encodeConfigFile(*record);
  // The new settings apply to this run even when the file cannot be written.
  setConfig(record);
  return os::writeFile(configPath_(), bytes, 0644);
}

std::shared_ptr<const AppConfig> ConfigStore::getConfig() const { return config_.load(); }

void ConfigStore::setConfig(std::shared_ptr<const AppConfig> c) { config_.store(std::move(c)); }

}  // namespace quorvel
