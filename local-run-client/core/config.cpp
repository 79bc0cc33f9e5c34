#include "core/config.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>

#include "platform/os/files.h"
#include "utils/utf8.h"
#include "utils/white_space.h"

namespace quorvel {
namespace {
// Settings are a few kilobytes; a larger file is not ours.
constexpr std::size_t kConfigMaxBytes = 1 << 20;

// The members of each record in the order they are written; R is const for encoding.
template <typename R>
auto modeFields(R& m) {
  return std::tuple{json::field("nameCol", m.NameCol), json::field("startRow", m.StartRow),
                    json::field("targetCol", m.TargetCol), json::fieldUnlessEmpty("symbol", m.Symbol)};
}

template <typename R>
auto configFields(R& c) {
  return std::tuple{json::field("inputMode", c.InputMode),      json::field("audioInput", c.AudioInput),
                    json::field("scoreMode", c.ScoreMode),      json::field("symbolMode", c.SymbolMode),
                    json::field("sensitivity", c.Sensitivity),  json::field("askBeforeOverwrite", c.AskBeforeOverwrite),
                    json::field("soundCues", c.SoundCues),      json::field("readBack", c.ReadBack),
                    json::field("fullMark", c.FullMark),        json::field("absenceWords", c.AbsenceWords),
                    json::field("symbolAsText", c.SymbolAsText)};
}

std::optional<std::string> fullMarkProblem(std::int64_t fullMark) {
  if (names::fullMarkInBounds(fullMark)) return std::nullopt;
  return fmt::format("满分需要在 1 到 {} 之间，收到 {}", names::kMaxFullMark, fullMark);
}

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) utf8::next(text, pos);
  return count;
}

std::optional<std::string> absenceWordsProblem(const std::vector<std::string>& words) {
  const bool fits = words.size() <= kMaxAbsenceWords && std::ranges::all_of(words, [](const std::string& w) {
                      return !isBlank(w) && characterCount(w) <= kMaxAbsenceWordLength;
                    });
  if (fits) return std::nullopt;
  return fmt::format("缺考等用语最多 {} 个，每个 1 到 {} 个字", kMaxAbsenceWords, kMaxAbsenceWordLength);
}

// A value out of its bounds is refused, or with `passedOver` replaced by the
// default and noted there.
Status keepInBounds(std::string_view key, std::optional<std::string> problem, auto& value, const auto& fallback,
                    json::PassedOver* passedOver) {
  if (!problem) return {};
  if (passedOver == nullptr) return failf("{}: {}", key, *problem);
  passedOver->push_back(fmt::format("{}: {}", key, *problem));
  value = fallback;
  return {};
}

}  // namespace

const ModeConfig& AppConfig::ActiveMode() const { return InputMode == EntryMode::Symbol ? SymbolMode : ScoreMode; }

AppConfig defaultAppConfig() {
  AppConfig c;
  c.InputMode = EntryMode::Score;
  c.ScoreMode = ModeConfig{"A", 1, "B", ""};
  // Attendance goes beside the scores, not over them: a first attendance run
  // must not ask to overwrite the marks (the sample sheet's 出勤 is column C).
  c.SymbolMode = ModeConfig{"A", 1, "C", std::string(kDefaultSymbol)};
  c.Sensitivity = kDefaultSensitivity;
  return c;
}

Status decodeInto(const json::Value& v, ModeConfig& out) { return json::decodeFields(v, modeFields(out)); }

Status decodeInto(const json::Value& v, AppConfig& out, json::PassedOver* passedOver) {
  Status st = json::decodeFields(v, configFields(out), passedOver);
  if (!st) return st;
  const AppConfig defaults;
  st = keepInBounds("fullMark", fullMarkProblem(out.FullMark), out.FullMark, defaults.FullMark, passedOver);
  if (!st) return st;
  return keepInBounds("absenceWords", absenceWordsProblem(out.AbsenceWords), out.AbsenceWords, defaults.AbsenceWords,
                      passedOver);
}

json::Value toJson(const ModeConfig& m) { return json::encodeFields(modeFields(m)); }

json::Value toJson(const AppConfig& c) { return json::encodeFields(configFields(c)); }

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
  if (c.Sensitivity <= 0) c.Sensitivity = defaults.Sensitivity;
  if (c.AudioInput == AudioInputKind::NotChosen) c.AudioInput = AudioInputKind::Mic;
  return c;
}

std::string encodeConfigFile(const AppConfig& c) { return json::dump(toJson(c), true); }

ConfigStore::ConfigStore(PathFn configPath, WarnFn warn) : configPath_(std::move(configPath)), warn_(std::move(warn)) {}

AppConfig ConfigStore::LoadConfig() {
  AppConfig result = defaultAppConfig();
  const std::filesystem::path path = configPath_();
  if (auto bytes = os::readFile(path, kConfigMaxBytes)) {
    AppConfig decoded;
    json::PassedOver passedOver;
    if (Status st = json::decodeDocument(*bytes, decoded, &passedOver)) {
      result = normalizeLoadedConfig(std::move(decoded));
      // A newer version may know more modes: its file still starts this one.
      if (!passedOver.empty() && warn_) {
        warn_(fmt::format("配置文件 {} 中有本版本不认识的设置，已使用默认值：{}", utf8::text(path),
                          fmt::join(passedOver, "；")));
      }
    } else {
      keepAside(path, st.error());
    }
  } else if (std::error_code ec; std::filesystem::exists(path, ec) && warn_) {
    warn_(fmt::format("无法读取配置文件 {}（{}），本次使用默认设置", utf8::text(path), bytes.error()));
  }
  setConfig(std::make_shared<const AppConfig>(result));
  return result;
}

void ConfigStore::keepAside(const std::filesystem::path& path, const Error& why) const {
  constexpr int kMaxCopies = 100;
  std::error_code ec;
  for (int n = 0; n < kMaxCopies; ++n) {
    std::filesystem::path aside = path;
    aside += n == 0 ? std::string(".bad") : fmt::format(".bad.{}", n);
    if (std::filesystem::exists(aside, ec)) continue;
    std::filesystem::rename(path, aside, ec);
    if (ec) break;
    if (warn_) {
      warn_(fmt::format("配置文件 {} 无法解析（{}），已另存为 {}，本次使用默认设置", utf8::text(path), why,
                        utf8::text(aside)));
    }
    return;
  }
  // Not kept aside: the next save would overwrite it, so the user is told where it is.
  if (warn_) {
    warn_(fmt::format("配置文件 {} 无法解析（{}），本次使用默认设置；保存设置时将覆盖该文件", utf8::text(path), why));
  }
}

Status ConfigStore::SaveConfig(const AppConfig& c) {
  auto record = std::make_shared<const AppConfig>(c);
  const std::string bytes = encodeConfigFile(*record);
  // The new settings apply to this run even when the file cannot be written.
  setConfig(record);
  return os::writeFileReplacing(configPath_(), bytes, 0644);
}

std::shared_ptr<const AppConfig> ConfigStore::getConfig() const { return config_.load(); }

void ConfigStore::setConfig(std::shared_ptr<const AppConfig> c) { config_.store(std::move(c)); }

}  // namespace quorvel
