#include "core/run_columns.h"

#include <fmt/format.h>

#include "utils/utf8.h"
#include "utils/white_space.h"

namespace quorvel {
namespace {

// A-Z, a-z and their full-width forms (typed with a Chinese input method) as A-Z.
char32_t columnLetter(char32_t cp) {
  if (cp >= U'a' && cp <= U'z') return cp - U'a' + U'A';
  if (cp >= U'\uFF21' && cp <= U'\uFF3A') return cp - U'\uFF21' + U'A';
  if (cp >= U'\uFF41' && cp <= U'\uFF5A') return cp - U'\uFF41' + U'A';
  return cp;
}

// Letters only, at most as many as the last column has; empty otherwise.
std::string columnLetters(std::string_view typed) {
  const std::string_view text = trimWhiteSpace(typed);
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = columnLetter(utf8::next(text, pos));
    if (cp < U'A' || cp > U'Z' || out.size() == kLastSheetColumn.size()) return {};
    out += static_cast<char>(cp);
  }
  return out;
}

bool beyondLastColumn(std::string_view letters) {
  // Same length: alphabetical order is column order.
  return letters.size() == kLastSheetColumn.size() && letters > kLastSheetColumn;
}

Result<std::string> checkedColumn(std::string_view typed, std::string_view field, std::string_view example) {
  if (isBlank(typed)) return failf("{}未填写，请填列字母，例如 {}", field, example);
  std::string letters = columnLetters(typed);
  if (letters.empty()) {
    return failf("{}只能是列字母，例如 {}（现在是「{}」）", field, example, trimWhiteSpace(typed));
  }
  if (beyondLastColumn(letters)) return failf("{} {} 超出表格的最后一列 {}", field, letters, kLastSheetColumn);
  return letters;
}

}  // namespace

Result<ModeConfig> checkedRunColumns(const ModeConfig& mode, bool symbolMode) {
  const std::string_view targetField = symbolMode ? "符号列" : "成绩列";
  Result<std::string> name = checkedColumn(mode.NameCol, "姓名列", "A");
  if (!name) return propagate(name);
  if (mode.StartRow < 1) return failf("姓名开始行至少是 1（现在是 {}）", mode.StartRow);
  if (mode.StartRow > kLastSheetRow) return failf("姓名开始行超出表格的最后一行 {}", kLastSheetRow);
  Result<std::string> target = checkedColumn(mode.TargetCol, targetField, "B");
  if (!target) return propagate(target);
  // The values would overwrite the names.
  if (*target == *name) return failf("{}不能和姓名列相同（都是 {}）", targetField, *name);
  ModeConfig checked = mode;
  checked.NameCol = std::move(*name);
  checked.TargetCol = std::move(*target);
  return checked;
}

}  // namespace quorvel
