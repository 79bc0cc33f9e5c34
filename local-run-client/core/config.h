#pragma once
// The user's settings: the record, its file config.json in the program folder,
// and the current record that the rest of the program reads.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "names/entry_mode.h"
#include "names/score_words.h"
#include "utils/error.h"
#include "utils/json.h"

namespace quorvel {

// Where the audio comes from. A record from no file has not chosen yet; the
// loading rules make that the microphone.
enum class AudioInputKind { NotChosen, Mic, Phone };

constexpr auto spellings(AudioInputKind) {
  return std::array{std::pair{AudioInputKind::NotChosen, std::string_view("")},
                    std::pair{AudioInputKind::Mic, std::string_view("mic")},
                    std::pair{AudioInputKind::Phone, std::string_view("phone")}};
}

inline constexpr std::int64_t kDefaultSensitivity = 50;
inline constexpr std::int64_t kDefaultFullMark = 100;
// A teacher's own words for a missing score are a few and short.
inline constexpr std::size_t kMaxAbsenceWords = 16;
inline constexpr std::size_t kMaxAbsenceWordLength = 8;  // characters

struct ModeConfig {
  std::string NameCol;
  std::int64_t StartRow = 0;
  std::string TargetCol;
  std::string Symbol;  // left out of the file when empty

  bool operator==(const ModeConfig&) const = default;
};

struct AppConfig {
  EntryMode InputMode = EntryMode::Score;
  AudioInputKind AudioInput = AudioInputKind::NotChosen;
  ModeConfig ScoreMode;
  ModeConfig SymbolMode;
  std::int64_t Sensitivity = 0;
  // Ask before a write replaces a different value in its cell; files written
  // before this setting existed lack the member and keep the question on.
  bool AskBeforeOverwrite = true;
  // A short sound after each write, question and failure ("提示音").
  bool SoundCues = true;
  // Saying back each write aloud ("语音播报"): off, since the class would hear the marks.
  bool ReadBack = false;
  // The paper's full mark ("满分"): a score above it is asked about, and 满分
  // said gives it. 1 to names::kMaxFullMark.
  std::int64_t FullMark = kDefaultFullMark;
  // Said after a name instead of a score, written into the cell as text.
  std::vector<std::string> AbsenceWords = {std::begin(names::kDefaultAbsenceWords),
                                           std::end(names::kDefaultAbsenceWords)};
  // The symbol goes into the cell as the text it is ("原样写入"), not as what
  // the spreadsheet makes of it when typed ("+1" the number 1).
  bool SymbolAsText = false;

  // The settings of the entry mode in use.
  const ModeConfig& ActiveMode() const;

  bool operator==(const AppConfig&) const = default;
};

// U+2714 U+FE0F, the heavy check mark in emoji presentation.
inline constexpr std::string_view kDefaultSymbol = "\u2714\uFE0F";

AppConfig defaultAppConfig();

Status decodeInto(const json::Value& v, ModeConfig& out);
// A mode or audio input named by no value, or a full mark or absence words out
// of their bounds, fail the record, naming the value; with `passedOver` the
// setting takes its default and is noted there instead.
Status decodeInto(const json::Value& v, AppConfig& out, json::PassedOver* passedOver = nullptr);
json::Value toJson(const ModeConfig& m);
json::Value toJson(const AppConfig& c);

// Repairs a decoded record by the loading rules: blank columns, rows below 1,
// an input not chosen and non-positive sensitivities take their defaults.
AppConfig normalizeLoadedConfig(AppConfig decoded);
ModeConfig mergeModeDefaults(ModeConfig mode, const ModeConfig& defaults);

// The bytes written to config.json for `c`.
std::string encodeConfigFile(const AppConfig& c);

// Holds the current settings and reads and writes their file. A published
// record is never changed: every change publishes a new one.
class ConfigStore {
 public:
  using PathFn = std::function<std::filesystem::path()>;
  // Told, in the user's words, when the settings file cannot be used.
  using WarnFn = std::function<void(std::string_view message)>;
  explicit ConfigStore(PathFn configPath, WarnFn warn = {});

  // Reads the file and makes the repaired result current; never fails. A file
  // that is there but does not decode is kept aside as config.json.bad (or a
  // numbered copy), so that no later save overwrites it, and the defaults are used.
  AppConfig LoadConfig();
  // Makes `c` current as given, then replaces the file as a whole; returns the
  // write's error, after which the old file is still intact.
  Status SaveConfig(const AppConfig& c);

  std::shared_ptr<const AppConfig> getConfig() const;
  void setConfig(std::shared_ptr<const AppConfig> c);

 private:
  void keepAside(const std::filesystem::path& path, const Error& why) const;

  PathFn configPath_;
  WarnFn warn_;
  std::atomic<std::shared_ptr<const AppConfig>> config_;
};

}  // namespace quorvel
