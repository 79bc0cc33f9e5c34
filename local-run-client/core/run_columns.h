#pragma once
// The spreadsheet settings of an entry mode as a run uses them: columns
// trimmed and in capital letters, only column letters, the start row within
// the sheet. Checked where they are typed and again when a run starts, so that
// a mistake shows before the first value, not at every write.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/config.h"
#include "utils/error.h"

namespace quorvel {

// The largest sheet of Excel, WPS and Calc: columns A to XFD, rows 1 to 1048576.
inline constexpr std::string_view kLastSheetColumn = "XFD";
inline constexpr std::int64_t kLastSheetRow = 1048576;

// `mode` with its columns as a run uses them (" b" and the full-width "ｂ" are
// "B"), or the first problem, naming the
// field ("成绩列只能是列字母，例如 B（现在是「成绩」）"). `symbolMode` names the
// target column "符号列" instead of "成绩列".
Result<ModeConfig> checkedRunColumns(const ModeConfig& mode, bool symbolMode);

}  // namespace quorvel
