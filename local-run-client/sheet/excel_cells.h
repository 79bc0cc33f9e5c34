#pragma once
// Reading one column of a sheet and writing one cell through the spreadsheet's
// object model. Every object obtained here is released before the operation
// returns; only the application object outlives it.

#include <optional>
#include <span>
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

// Where a run's marks go: a workbook by name and one of its sheets. An empty
// workbook means the active one, an empty sheet the active sheet, each at the
// time of the call.
struct SheetTarget {
  std::string workbook;
  std::string sheet;
  // The workbook's file (its FullName): another open workbook of the same
  // name is never taken for it. Empty: the name alone decides.
  std::string fullName = {};
  bool operator==(const SheetTarget&) const = default;
};

// "成绩.xlsx › 初一(3)班"
std::string targetText(const SheetTarget& target);

// The workbook and sheet the user has in front now, by name.
Result<SheetTarget> activeTarget(automation::Dispatch* app);

// The target's sheet. A workbook or sheet that is no longer there fails with
// an error that isTargetGone recognises.
Result<automation::DispatchPtr> getWorksheet(automation::Dispatch* app, const SheetTarget& target);
Result<automation::DispatchPtr> getRange(automation::Dispatch* sheet, std::string_view address);
// First and last row of the sheet's used range; (0, 0) when it holds no rows.
Result<RowBounds> getUsedRangeBounds(automation::Dispatch* sheet);

// True when `err` says the target's workbook was closed or its sheet removed.
bool isTargetGone(const Error& err);
// True when `err` says the program turned the call away for now (a cell being
// edited, a dialog open): the same call may work a moment later.
bool isBusy(const Error& err);

// The non-empty cells of `column` from `startRow` (1 when not positive) down to
// the end of the used range. A cell that cannot be read fails the whole read:
// a roster with a silent gap would lose a student.
Result<std::vector<ExcelCell>> GetColumnValues(automation::Dispatch* app, const SheetTarget& target,
                                               std::string_view column, int startRow);

// Puts `value` into the cell: a plain number as a number (also in a column
// formatted as text), anything else as if typed.
Status SetCellValue(automation::Dispatch* app, const SheetTarget& target, std::string_view address,
                    std::string_view value);

// What a cell held, enough to put it back as it was.
struct CellContent {
  std::string text;  // as shown (see cellText); empty for an empty cell
  // As typed back into the cell's Formula: a text behind an apostrophe (so
  // that "=1+1" stays text), a formula as itself, a number as its digits, an
  // empty cell as nothing.
  std::string typed;
  bool operator==(const CellContent&) const = default;
  bool formula() const { return typed.starts_with('='); }
};

// What each cell holds (see CellContent), in the order of `addresses`, on
// one visit of the sheet.
Result<std::vector<CellContent>> GetCellContents(automation::Dispatch* app, const SheetTarget& target,
                                                 std::span<const std::string> addresses);

// The row of a write holds the student it was meant for: the text of the
// cell at `address`, cleaned of white space, is `name`. No check when the
// address is empty.
struct RowCheck {
  std::string address;
  std::string name;
};

struct Replaced {
  bool rowMoved = false;  // the row check failed; nothing was written
  CellContent before;
  // The cell's text once written, which the program may have made of the
  // value as typed ("+1" becomes 1); empty when it could not be read back.
  std::string after;
};

// Checks the row, reads the cell, puts `value` into it (as SetCellValue)
// and reads what it became, reaching the sheet once. Nothing is written when
// the check or the first read fails.
Result<Replaced> ReplaceCellValue(automation::Dispatch* app, const SheetTarget& target, const RowCheck& check,
                                  std::string_view address, std::string_view value);

// What the start of a run checks of its sheet, at one cell of the target column.
struct SheetState {
  bool lockedByProtection = false;  // the sheet is protected and the cell locked: writes would be refused
  bool formattedAsText = false;     // the cell's format turns a number typed by hand into text
};
Result<SheetState> GetSheetState(automation::Dispatch* app, const SheetTarget& target, std::string_view address);

enum class RestoreOutcome { restored, changed, rowMoved };

// Puts `previous` (a CellContent's typed form) back into the cell when the row
// check holds and the cell still holds `expected` (see sameCellText).
Result<RestoreOutcome> RestoreCellContent(automation::Dispatch* app, const SheetTarget& target, const RowCheck& check,
                                          std::string_view address, std::string_view expected,
                                          std::string_view previous);

// Whether a cell read back as `cell` still holds what was typed as `typed`:
// the same text, or the same number (typed "95.0" reads back as 95); typed
// behind an apostrophe ("'+1"), the text after it.
bool sameCellText(std::string_view cell, std::string_view typed);

// A cell value as the roster sees it; none for values that carry no text
// (empty, null, error values, money and decimal amounts, objects).
std::optional<std::string> cellText(const automation::Variant& value);

}  // namespace quorvel
