#pragma once
// The spreadsheet settings of an entry mode as a run uses them: columns
// trimmed and in capital letters, only column letters, the start row within
// the sheet. Checked while the teacher types them (the page asks) and again
// when a run starts, so that a mistake shows before the first value, not at
// every write.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/config.h"
#include "utils/error.h"
#include "utils/json.h"

namespace quorvel {

// The largest sheet of Excel, WPS and Calc: columns A to XFD, rows 1 to 1048576.
inline constexpr std::string_view kLastSheetColumn = "XFD";
inline constexpr std::int64_t kLastSheetRow = 1048576;

// What is wrong with each spreadsheet field of a mode, in words that name the
// field ("成绩列只能是列字母，例如 B（现在是「成绩」）"); empty when nothing.
// `symbolMode` names the target column "符号列" instead of "成绩列".
struct FieldProblems {
  std::string nameCol{};
  std::string startRow{};
  std::string targetCol{};
  std::string fullMark{};  // checked by checkSettings only: a run of either mode keeps it
};
FieldProblems fieldProblems(const ModeConfig& mode, bool symbolMode);

// `mode` with its columns as a run uses them (" b" and the full-width "ｂ" are
// "B"), or the first of its problems.
Result<ModeConfig> checkedRunColumns(const ModeConfig& mode, bool symbolMode);

// The page's question while the teacher types: the settings as the page holds
// them (a start row may be emptied, null, or not whole) and the answer
// {"problems": {field: text}, "settings": the settings with the active mode's
// columns as a run uses them, only when there is no problem}. Fails only for
// settings that are no settings record at all.
Result<json::Value> checkSettings(const json::Value& typed);

}  // namespace quorvel
