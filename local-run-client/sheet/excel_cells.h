#pragma once
// Reading one column of a sheet and writing one cell through the spreadsheet's
// object model. Every object obtained here is released before the operation
// returns; only the application object outlives it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/automation.h"
#include "utils/error.h"

namespace quorvel {

// One non-empty cell read from a column.
struct ExcelCell {
  int Row = 0;        // 1-based sheet row
  std::string Value;  // trimmed, never empty
  bool operator==(const ExcelCell&) const = default;
};

struct RowBounds {
  int first = 0;
  int last = 0;
  bool operator==(const RowBounds&) const = default;
};

// The sheet named `sheetName`, or the active sheet when the name is blank.
Result<automation::DispatchPtr> getWorksheet(automation::Dispatch* app, std::string_view sheetName);
Result<automation::DispatchPtr> getRange(automation::Dispatch* sheet, std::string_view address);
// First and last row of the sheet's used range; (0, 0) when it holds no rows.
Result<RowBounds> getUsedRangeBounds(automation::Dispatch* sheet);

// The non-empty cells of `column` from `startRow` (1 when not positive) down to
// the end of the used range. Cells that cannot be read are skipped.
Result<std::vector<ExcelCell>> GetColumnValues(automation::Dispatch* app, std::string_view sheetName,
                                               std::string_view column, int startRow);

// Puts `value` into the cell as if typed: numeric text becomes a number.
Status SetCellValue(automation::Dispatch* app, std::string_view sheetName, std::string_view address,
                    std::string_view value);

// The cell's value as text; empty for an empty cell and for values that carry
// no text (see cellText).
Result<std::string> GetCellText(automation::Dispatch* app, std::string_view sheetName, std::string_view address);

// Reads the cell's text (as GetCellText) and then puts `value` into it (as
// SetCellValue), reaching the cell once; gives the text read. Nothing is
// written when the read fails.
Result<std::string> ReplaceCellValue(automation::Dispatch* app, std::string_view sheetName, std::string_view address,
                                     std::string_view value);

// Whether a cell read back as `cell` still holds what was typed as `typed`:
// the same text, or the same number (typed "95.0" reads back as 95).
bool sameCellText(std::string_view cell, std::string_view typed);

// A cell value as the roster sees it; none for values that carry no text
// (empty, null, error values, money and decimal amounts, objects).
std::optional<std::string> cellText(const automation::Variant& value);

}  // namespace quorvel
