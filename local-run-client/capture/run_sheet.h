#pragma once
// The spreadsheet of one run: bound at the start to the workbook and sheet the
// roster was read from, whatever the teacher looks at later. Every write
// first checks that the row still holds the student it is meant for.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "names/roster.h"
#include "utils/error.h"

namespace quorvel {

// Codes of RunSheet failures the run acts on (Error::code).
// The workbook was closed or the sheet removed: the run cannot go on.
inline constexpr std::int32_t kSheetGone = 1;
// The spreadsheet program kept turning calls away (a cell being edited, a
// dialog open); the same write may work later.
inline constexpr std::int32_t kSheetBusy = 2;

// What one write did.
struct SheetWrite {
  std::int64_t row = 0;  // the sheet row written: the student's row, wherever it is now
  std::string cell;      // "B5"
  // The cell's text before, or its formula ("=1+2"); empty when it was empty.
  std::string previous;
  std::string restoreAs;       // what an undo puts back, as the sheet layer types it
  bool waitedForBusy = false;  // the program was busy and the write waited for it
  // What the cell shows once written: the program may have made something
  // else of the value as typed ("+1" becomes 1). Empty when unknown.
  std::string shown;
  // The cell held the value already (85 for "85"): nothing changed.
  bool unchanged = false;
};

// A student's cell of the target column as the teacher sees it: its text
// (empty when the cell is empty), whether a formula makes it (a write
// replaces the formula), and the cell beside the student's name (a student
// number, often), which tells two students of one name apart.
struct CellText {
  std::string cell;  // "B5"
  std::string text;
  bool formula = false;
  std::string beside;  // empty when the row has none
  // Whether the cell already holds the value about to be written, as the
  // sheet compares them (85 and 85.0 are one score).
  bool sameValue = false;
  bool operator==(const CellText&) const = default;
};

enum class UndoOutcome { restored, changed, rowMoved };

// A write that landed after its caller had given up (told on another thread).
using LateWrite = std::function<void(const SheetWrite&)>;

class RunSheet {
 public:
  virtual ~RunSheet() = default;

  virtual const std::string& workbook() const = 0;
  virtual const std::string& sheet() const = 0;

  // Writes `value` into the student's cell of the target column. When the
  // row no longer holds the student (rows sorted, inserted, deleted), the
  // name column is read again and the student's one row is used; a student
  // found on no row or on several is refused with a message naming them.
  virtual Result<SheetWrite> write(const names::RosterEntry& student, std::string_view value, LateWrite onLate) = 0;
  // Puts `written.restoreAs` back when the row still holds the student and
  // the cell still holds `written`'s value.
  virtual Result<UndoOutcome> restore(const names::RosterEntry& student, const SheetWrite& written,
                                      std::string_view value) = 0;
  // The student's cell in the target column, where that row is now, its
  // text, the cell beside the name, and whether it holds `value` already.
  virtual Result<CellText> read(const names::RosterEntry& student, std::string_view value) = 0;
  // Ends the connection; calls after it fail.
  virtual void close() = 0;
};

}  // namespace quorvel
