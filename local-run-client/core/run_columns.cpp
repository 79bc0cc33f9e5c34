/*
 * Checks the columns, start row and full mark a teacher typed and turns them into settings a run
 * can use. Columns are first brought to plain capital letters, and each check gives back a message
 * for the user, empty when the field is fine. fieldProblems gathers these for one mode;
 * checkedRunColumns stops at the first, while checkSettings reports all of them to the page.
 * checkSettings must first take out values that a record cannot hold, since decoding would
 * otherwise refuse the whole page for one unfinished field.
 */
#include "core/run_columns.h"

#include <fmt/format.h>

#include "names/score_words.h"
#include "utils/utf8.h"
#include "utils/white_space.h"

namespace quorvel {
namespace {

// A-Z, a-z and their full-width forms (typed with a Chinese input method) as A-Z.
char32_t columnLetter(char32_t cp) {
  // Each range is shifted onto A-Z: full-width ｃ is U+FF43, 2 past U+FF41, and so becomes C. Other
  // characters pass through for the caller to reject.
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
    // The length is tested before appending, so one letter too many empties the result instead of
    // cutting it short. " ｂ " gives "B", while "B2" gives nothing.
    if (cp < U'A' || cp > U'Z' || out.size() == kLastSheetColumn.size()) return {};
    out += static_cast<char>(cp);
  }
  return out;
}

// A shorter name is always an earlier column, and columnLetters never returns a longer one.
bool beyondLastColumn(std::string_view letters) {
  // Same length: alphabetical order is column order.
  return letters.size() == kLastSheetColumn.size() && letters > kLastSheetColumn;
}

// Empty when the column is fine.
std::string columnProblem(std::string_view typed, std::string_view field, std::string_view example) {
  // Blank text also yields no letters, so it is tested first to get its own message.
  if (isBlank(typed)) return fmt::format("{}未填写，请填列字母，例如 {}", field, example);
  const std::string letters = columnLetters(typed);
  if (letters.empty()) {
    return fmt::format("{}只能是列字母，例如 {}（现在是「{}」）", field, example, trimWhiteSpace(typed));
  }
  if (beyondLastColumn(letters)) return fmt::format("{} {} 超出表格的最后一列 {}", field, letters, kLastSheetColumn);
  return {};
}

std::string startRowProblem(std::int64_t row) {
  if (row < 1) return fmt::format("姓名开始行至少是 1（现在是 {}）", row);
  if (row > kLastSheetRow) return fmt::format("姓名开始行超出表格的最后一行 {}", kLastSheetRow);
  return {};
}

// A start row the page holds but a settings record cannot: the teacher
// emptied the field, or typed a fraction. Taken out of `mode` and named.
std::string unfinishedStartRow(json::Value& mode) {
  if (!mode.is_object() || !mode.contains("startRow")) return {};
  // `row` refers into `mode` and dangles after the erase, so the message is chosen before it.
  // Other wrong types, such as a string, stay in place for decoding to refuse.
  const json::Value& row = mode["startRow"];
  std::string problem;
  if (row.is_null()) problem = "姓名开始行未填写";
  if (row.is_number_float()) problem = "姓名开始行要填整数";
  if (!problem.empty()) mode.erase("startRow");
  return problem;
}

// The full mark as typed: emptied, a fraction or out of bounds is named and taken out of `page`.
std::string unfinishedFullMark(json::Value& page) {
  if (!page.contains("fullMark")) return {};
  const json::Value& typed = page["fullMark"];
  std::string problem;
  if (typed.is_null()) {
    problem = "满分未填写";
  } else if (!typed.is_number_integer() || !names::fullMarkInBounds(typed.get<std::int64_t>())) {
    problem = fmt::format("满分要填 1 到 {} 的整数", names::kMaxFullMark);
  }
  // With the member gone the record decodes with the default full mark; the message kept here
  // stops that default from being returned as the teacher's choice.
  if (!problem.empty()) page.erase("fullMark");
  return problem;
}

}  // namespace

FieldProblems fieldProblems(const ModeConfig& mode, bool symbolMode) {
  const std::string_view targetField = symbolMode ? "符号列" : "成绩列";
  FieldProblems problems{.nameCol = columnProblem(mode.NameCol, "姓名列", "A"),
                         .startRow = startRowProblem(mode.StartRow),
                         .targetCol = columnProblem(mode.TargetCol, targetField, "B")};
  // Compared as normalised letters, so "b" and full-width "Ｂ" count as the same column. This is
  // done only when both columns are fine, which keeps a more basic message from being replaced.
  const std::string name = columnLetters(mode.NameCol);
  // The values would overwrite the names.
  if (problems.nameCol.empty() && problems.targetCol.empty() && columnLetters(mode.TargetCol) == name) {
    problems.targetCol = fmt::format("{}不能和姓名列相同（都是 {}）", targetField, name);
  }
  return problems;
}

// The first problem is reported in the order name column, start row, target column. On success
// only the columns are rewritten; row and symbol stay as given.
Result<ModeConfig> checkedRunColumns(const ModeConfig& mode, bool symbolMode) {
  const FieldProblems problems = fieldProblems(mode, symbolMode);
  for (const std::string* problem : {&problems.nameCol, &problems.startRow, &problems.targetCol}) {
    if (!problem->empty()) return fail(*problem);
  }
  ModeConfig checked = mode;
  checked.NameCol = columnLetters(mode.NameCol);
  checked.TargetCol = columnLetters(mode.TargetCol);
  return checked;
}

Result<json::Value> checkSettings(const json::Value& typed) {
  if (!typed.is_object()) return std::unexpected(json::typeError(typed, "object"));
  EntryMode entryMode = EntryMode::Score;
  if (Status read = json::decodeField(typed, "inputMode", entryMode); !read) return propagate(read);
  const bool symbolMode = entryMode == EntryMode::Symbol;
  // A copy, because unfinished fields are erased from it. Only the mode in use has its start row
  // taken out this way.
  json::Value page = typed;
  const char* modeKey = symbolMode ? "symbolMode" : "scoreMode";
  const std::string unfinishedRow = page.contains(modeKey) ? unfinishedStartRow(page[modeKey]) : std::string();
  const std::string fullMark = unfinishedFullMark(page);
  AppConfig settings;
  if (Status read = decodeInto(page, settings); !read) return propagate(read);

  ModeConfig& mode = symbolMode ? settings.SymbolMode : settings.ScoreMode;
  FieldProblems problems = fieldProblems(mode, symbolMode);
  // The decoded row no longer reflects what was typed, so the message noted before decoding takes
  // precedence.
  if (!unfinishedRow.empty()) problems.startRow = unfinishedRow;
  problems.fullMark = fullMark;
  json::Value answer = {{"problems", json::Value::object()}};
  const std::pair<const char*, const std::string*> fields[] = {{"nameCol", &problems.nameCol},
                                                               {"startRow", &problems.startRow},
                                                               {"targetCol", &problems.targetCol},
                                                               {"fullMark", &problems.fullMark}};
  for (const auto& [key, problem] : fields) {
    if (!problem->empty()) answer["problems"][key] = *problem;
  }
  if (answer["problems"].empty()) {
    // `mode` refers into `settings`, so the normalised columns are in the answer below.
    // Dereferencing is sound because the same checks have just found no problem.
    mode = *checkedRunColumns(mode, symbolMode);
    answer["settings"] = toJson(settings);
  }
  return answer;
}

}  // namespace quorvel
