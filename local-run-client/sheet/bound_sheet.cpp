/*
 * Writes values into students' cells, reads them back and undoes them, while rows may move in the
 * open workbook. Each write carries a check of the student's name in that row; when the worker
 * reports a moved row, the name column is read again, the new rows are noted in moved_ and the
 * write is tried once more. Later writes and reads start from those noted rows. An undo keeps to
 * the cell that was written, and after the sheet is closed it can run over a connection of its
 * own.
 */
#include "sheet/bound_sheet.h"

#include <fmt/format.h>

#include "sheet/excel_cells.h"
#include "utils/white_space.h"

namespace quorvel {

namespace {

// "A" is 1, "Z" 26, "AA" 27; 0 for what is not a column of a sheet (at most three letters).
int columnNumber(std::string_view letters) {
  if (letters.empty() || letters.size() > 3) return 0;
  int n = 0;
  for (char c : letters) {
    if (c < 'A' || c > 'Z') return 0;
    // Base 26 with digits 1 to 26 and no zero: "AB" is 1 * 26 + 2 = 28. Small letters give 0.
    n = n * 26 + (c - 'A' + 1);
  }
  return n;
}

std::string columnLetters(int n) {
  std::string letters;
  // The reverse, last letter first. Taking 1 off before each division makes up for the missing
  // zero: 52 gives 51 % 26 = 25, "Z", then 51 / 26 = 1, "A", so "AZ".
  for (; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  return letters;
}

// What a write of `value` into `cell` did, from the worker's reply.
SheetWrite writeOf(std::int64_t row, std::string cell, const excelResp& r, std::string_view value) {
  // A formula never counts as unchanged, even if its result reads the same as the value, because
  // the write has replaced the formula itself.
  const CellContent& before = r.replaced.before;
  // A formula is named as itself: "3" would not tell the teacher what an undo puts back.
  return SheetWrite{.row = row,
                    .cell = std::move(cell),
                    .previous = before.formula() ? before.typed : before.text,
                    .restoreAs = before.typed,
                    .waitedForBusy = r.waitedForBusy,
                    .shown = r.replaced.after,
                    .unchanged = !before.formula() && sameCellText(before.text, value)};
}

}  // namespace

std::optional<std::string> columnBesideName(std::string_view nameColumn, std::string_view targetColumn) {
  const int name = columnNumber(nameColumn);
  if (name == 0) return std::nullopt;
  if (name > 1) return columnLetters(name - 1);
  // Names in A and values in C give "B"; with the values in B there is no column left to use.
  if (columnNumber(targetColumn) != name + 1) return columnLetters(name + 1);
  return std::nullopt;
}

BoundSheet::BoundSheet(std::shared_ptr<ExcelWorker> worker, SheetTarget target, BoundSheetColumns columns,
                       names::RosterByRow roster, Reconnect reconnect)
    : worker_(std::move(worker)),
      target_(std::move(target)),
      columns_(std::move(columns)),
      roster_(std::move(roster)),
      reconnect_(std::move(reconnect)) {}

BoundSheet::~BoundSheet() { close(); }

void BoundSheet::close() {
  // Set before the connection goes, so a restore that starts afterwards asks for its own. The
  // destructor comes through here too, so Close can be called twice on one worker.
  closed_.store(true);
  Close(worker_.get());
}

std::string BoundSheet::cellOf(std::int64_t row) const { return fmt::format("{}{}", columns_.target, row); }

// With names in column A, row 5 gives "A5" and the name expected there.
RowCheck BoundSheet::checkOf(const names::RosterEntry& student, std::int64_t row) const {
  return RowCheck{fmt::format("{}{}", columns_.name, row), student.Name};
}

std::int64_t BoundSheet::currentRow(const names::RosterEntry& student) const {
  std::lock_guard lock(mu_);
  // The key is the row from the roster read, which stays the student's identity however often the
  // row moves.
  const auto moved = moved_.find(student.Row);
  return moved == moved_.end() ? student.Row : moved->second;
}

Error BoundSheet::runError(const Error& e) const {
  // These two get codes the run can act on; a gone sheet keeps its message, a busy one gets a new
  // one. Other errors pass through untouched.
  if (isTargetGone(e)) return Error::withCause(e.message(), e).withCode(kSheetGone);
  if (isBusy(e)) return Error::wrap(e, "Excel 正忙（可能正在编辑单元格）").withCode(kSheetBusy);
  return e;
}

Result<std::int64_t> BoundSheet::findAgain(const names::RosterEntry& student) {
  Result<std::vector<ExcelCell>> cells = ReadColumn(worker_.get(), target_, columns_.name, columns_.startRow);
  if (!cells) return std::unexpected(runError(cells.error()));
  std::map<std::string, std::vector<std::int64_t>> rowsByName;
  // Cells are cleaned before comparing but roster names are not, so those must already be in
  // cleaned form.
  for (const ExcelCell& c : *cells) rowsByName[cleanName(c.Value)].push_back(c.Row);
  {
    // Locked only after the slow read of the sheet. One read updates the whole roster: a student
    // from row 5 now found at 7 gets moved_[5] = 7.
    std::lock_guard lock(mu_);
    for (const auto& [rosterRow, entry] : roster_) {
      const auto found = rowsByName.find(entry.Name);
      if (found != rowsByName.end() && found->second.size() == 1) {
        moved_[rosterRow] = found->second.front();
      } else {
        // Missing or ambiguous: forget the earlier find, so currentRow falls back to the roster
        // row and the name check decides there.
        moved_.erase(rosterRow);
      }
    }
  }
  const auto found = rowsByName.find(student.Name);
  if (found == rowsByName.end()) {
    return failf("「{}」已不在工作表「{}」的姓名列中（原在第 {} 行），未写入", student.Name, target_.sheet,
                 student.Row);
  }
  if (found->second.size() > 1) {
    std::string rows;
    for (const std::int64_t row : found->second) rows += fmt::format("{}第 {} 行", rows.empty() ? "" : "、", row);
    return failf("姓名列中现有 {} 个「{}」（{}），无法确定写给谁，未写入", found->second.size(), student.Name, rows);
  }
  return found->second.front();
}

Result<excelResp> BoundSheet::replace(const names::RosterEntry& student, std::int64_t row, std::string_view value,
                                      const LateWrite& onLate) {
  // By value: the worker may tell it after this sheet has gone.
  const LateReply late = [row, cell = cellOf(row), value = std::string(value), onLate](const excelResp& r) {
    // A moved row means nothing was written, so there is nothing to report late.
    if (!onLate || r.replaced.rowMoved) return;
    onLate(writeOf(row, cell, r, value));
  };
  Result<excelResp> r = ReplaceCell(worker_.get(), target_, checkOf(student, row), cellOf(row), value, late);
  if (!r) return std::unexpected(runError(r.error()));
  return r;
}

Result<SheetWrite> BoundSheet::write(const names::RosterEntry& student, std::string_view value, LateWrite onLate) {
  std::int64_t row = currentRow(student);
  Result<excelResp> r = replace(student, row, value, onLate);
  if (r && r->replaced.rowMoved) {
    // Rows were sorted, inserted or deleted since the roster was read.
    Result<std::int64_t> found = findAgain(student);
    if (!found) return propagate(found);
    row = *found;
    r = replace(student, row, value, onLate);
    // One search per write: if rows move again in between, the write fails instead of chasing
    // them.
    if (r && r->replaced.rowMoved) return failf("「{}」的行在写入时又被移动，未写入", student.Name);
  }
  if (!r) return propagate(r);
  return writeOf(row, cellOf(row), *r, value);
}

Result<UndoOutcome> BoundSheet::restore(const names::RosterEntry& student, const SheetWrite& written,
                                        std::string_view value) {
  std::shared_ptr<ExcelWorker> worker = worker_;
  // Without a reconnect function the undo goes to the run's own worker, closed or not.
  if (closed_.load() && reconnect_) {
    Result<std::shared_ptr<ExcelWorker>> own = reconnect_();
    if (!own) return propagate(own);
    worker = std::move(*own);
  }
  // Closes the undo's own connection on every way out below; the run's worker is recognised by its
  // pointer and left alone.
  struct CloseOwn {
    const std::shared_ptr<ExcelWorker>& worker;
    const std::shared_ptr<ExcelWorker>& run;
    ~CloseOwn() {
      if (worker != run) Close(worker.get());
    }
  } closeOwn{worker, worker_};
  // Uses the row and cell of the write, not currentRow: a student who has moved since is reported
  // as rowMoved, not followed.
  Result<excelResp> r =
      RestoreCell(worker.get(), target_, checkOf(student, written.row), written.cell, value, written.restoreAs);
  if (!r) return std::unexpected(runError(r.error()));
  switch (r->restore) {
    case RestoreOutcome::restored: return UndoOutcome::restored;
    case RestoreOutcome::rowMoved: return UndoOutcome::rowMoved;
    case RestoreOutcome::changed: break;
  }
  return UndoOutcome::changed;
}

Result<CellText> BoundSheet::read(const names::RosterEntry& student, std::string_view value) {
  const std::int64_t row = currentRow(student);
  std::vector<std::string> cells{cellOf(row)};
  const std::optional<std::string> besideColumn = columnBesideName(columns_.name, columns_.target);
  if (besideColumn) cells.push_back(fmt::format("{}{}", *besideColumn, row));
  // Both cells in one command: the run reads before every write.
  Result<std::vector<CellContent>> contents = ReadCells(worker_.get(), target_, cells);
  if (!contents) return std::unexpected(runError(contents.error()));
  // Relies on the contents coming back in the order asked: target first, neighbour last. With no
  // neighbouring column, back() would be the target itself, hence the test before it is used.
  const CellContent& target = contents->front();
  return CellText{.cell = std::move(cells.front()),
                  .text = target.text,
                  .formula = target.formula(),
                  .beside = besideColumn ? contents->back().text : std::string(),
                  .sameValue = sameCellText(target.text, value)};
}

}  // namespace quorvel
