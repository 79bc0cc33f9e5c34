#pragma once
// The run's spreadsheet over the worker: the sheet named at the roster read,
// the name and target columns, and where each student's row is now.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capture/run_sheet.h"
#include "names/roster.h"
#include "sheet/excel_worker.h"

namespace quorvel {

// The column whose cell tells two students of one name apart (a student
// number, often): the one before the name column, or, when the names are in
// the first column, the one after it unless the values go there; none then.
// Columns are in capital letters; none for anything else.
std::optional<std::string> columnBesideName(std::string_view nameColumn, std::string_view targetColumn);

struct BoundSheetColumns {
  std::string name;    // the name column ("A")
  std::string target;  // where the values go ("B")
  int startRow = 1;    // the first roster row
};

// A connection of its own for an undo after the run's has been closed.
using Reconnect = std::function<Result<std::shared_ptr<ExcelWorker>>()>;

class BoundSheet final : public RunSheet {
 public:
  // Takes over the worker: closing the sheet closes it. With `reconnect`, an
  // undo after the close still goes to this sheet, over a connection made for
  // that undo alone (the run's is not kept open: it would keep Excel alive
  // after the teacher closed it).
  BoundSheet(std::shared_ptr<ExcelWorker> worker, SheetTarget target, BoundSheetColumns columns,
             names::RosterByRow roster, Reconnect reconnect = {});
  ~BoundSheet() override;

  const std::string& workbook() const override { return target_.workbook; }
  const std::string& sheet() const override { return target_.sheet; }

  Result<SheetWrite> write(const names::RosterEntry& student, std::string_view value, LateWrite onLate) override;
  Result<UndoOutcome> restore(const names::RosterEntry& student, const SheetWrite& written,
                              std::string_view value) override;
  Result<CellText> read(const names::RosterEntry& student, std::string_view value) override;
  void close() override;

 private:
  std::int64_t currentRow(const names::RosterEntry& student) const;
  // Reads the name column again and notes where each student of the roster
  // stands now; the row of `student`, or why it has none.
  Result<std::int64_t> findAgain(const names::RosterEntry& student);
  Result<excelResp> replace(const names::RosterEntry& student, std::int64_t row, std::string_view value,
                            const LateWrite& onLate);
  std::string cellOf(std::int64_t row) const;
  RowCheck checkOf(const names::RosterEntry& student, std::int64_t row) const;
  // The run acts on a gone sheet and on a busy program; the rest is told as it is.
  Error runError(const Error& e) const;

  const std::shared_ptr<ExcelWorker> worker_;
  const SheetTarget target_;
  const BoundSheetColumns columns_;
  const names::RosterByRow roster_;
  const Reconnect reconnect_;
  std::atomic<bool> closed_{false};
  mutable std::mutex mu_;                       // guards moved_
  std::map<std::int64_t, std::int64_t> moved_;  // roster row -> the row that student stands on now
};

}  // namespace quorvel
