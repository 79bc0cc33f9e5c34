#pragma once
// A spreadsheet program kept in memory, behind the same object model as the
// real ones: sheets of variants, a window that may be hidden, failures that a
// test injects per member, a lost connection, and calls that block until
// released. Tests of everything above the object model run on it.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/automation.h"

namespace quorvel::automation {

Variant copyValue(const Variant& v);

class MemoryWorkbook : public std::enable_shared_from_this<MemoryWorkbook> {
 public:
  // The first sheet is the active one.
  static std::shared_ptr<MemoryWorkbook> create(std::vector<std::string> sheetNames = {"Sheet1"});

  // Cell contents by address ("B7"); an empty sheet name means the active sheet.
  void set(std::string_view sheet, std::string_view address, Variant value);
  Variant value(std::string_view sheet, std::string_view address) const;
  // Replaces the used range the cells would give.
  void setUsedRange(std::string_view sheet, int firstRow, int rowCount);
  void setActiveSheet(std::string_view sheet);
  void setVisible(Variant visible);
  // The workbook's name as the program shows it ("Book1" until set), and its
  // file (FullName; the name when empty, as for a workbook never saved).
  void setName(std::string name, std::string fullName = {});
  // A formula cell: what it shows, and its formula.
  void setFormula(std::string_view sheet, std::string_view address, std::string formula, Variant shown);
  // The cell's formula; none for a cell without one.
  std::optional<std::string> formula(std::string_view sheet, std::string_view address) const;
  // Writes into a protected sheet fail as Excel's do (0x800A03EC).
  void protect(std::string_view sheet);
  // The number format of a column's cells ("@" is text).
  void setColumnFormat(std::string_view sheet, std::string column, std::string format);
  // The teacher closed the workbook, or removed one of its sheets.
  void close();
  void removeSheet(std::string_view sheet);
  // The next `count` calls are turned away with `code`, as a busy program does.
  void rejectCalls(int count, std::int32_t code);

  // Reading (or writing) `member` fails with `error`; with `where`, only for
  // that argument (Range, Item) or that cell (Value2, Row).
  void failGet(std::string member, Error error, std::string where = {});
  void failPut(std::string member, Error error, std::string where = {});
  // Reading `member` gives no object.
  void emptyGet(std::string member);

  // The program went away and came back: every object handed out so far
  // fails with a lost connection; a new attach works again.
  void disconnect();
  void setRunning(bool running);
  bool running() const;

  // While blocked, every call waits (as a program behind a modal dialog).
  void block();
  void unblock();

  // Calls waiting while blocked.
  int blockedCalls() const;
  // Objects handed out and not yet released.
  int liveObjects() const;
  int attachCount() const;

  // A new application object, as the running program hands it out.
  DispatchPtr attach();
  // The open workbook, as the program registers it by its file; none when
  // the program does not run or the workbook is closed.
  DispatchPtr registeredBook();

 private:
  struct Sheet {
    std::string name;
    std::map<int, std::map<std::string, Variant>> rows;
    std::optional<std::pair<int, int>> usedRange;  // first row, row count
    std::map<std::string, std::string> formulas;   // address -> formula
    std::map<std::string, std::string> columnFormats;
    bool isProtected = false;
  };

  MemoryWorkbook() = default;
  class Object;
  class App;
  class Sheets;
  class Workbooks;
  class Book;
  class SheetObject;
  class Range;
  class Rows;

  Sheet* findSheet(std::string_view name);
  const Sheet* findSheet(std::string_view name) const;

  mutable std::mutex mu_;
  std::condition_variable unblocked_;
  std::vector<Sheet> sheets_;
  std::size_t active_ = 0;
  std::string name_ = "Book1";
  std::string fullName_;
  bool open_ = true;
  int rejections_ = 0;
  std::int32_t rejectionCode_ = 0;
  Variant visible_ = true;
  std::map<std::string, std::map<std::string, std::optional<Error>>> failures_;  // key -> where -> error
  long generation_ = 0;
  bool running_ = true;
  bool blocked_ = false;
  int waiting_ = 0;
  int live_ = 0;
  int attaches_ = 0;
};

// The programs a test has "running": each by name, with its workbook (none when
// that program does not run) and optionally an error for reaching it.
struct MemoryProgram {
  std::string name;
  std::shared_ptr<MemoryWorkbook> workbook;
  std::optional<Error> attachError;
  // Found by its program's name; a second instance often is not, and is
  // reached only through its registered workbook.
  bool registered = true;
};

class MemoryAutomation : public Automation {
 public:
  explicit MemoryAutomation(std::vector<MemoryProgram> programs) : programs_(std::move(programs)) {}

  Status initThread() override { return {}; }
  void uninitThread() noexcept override {}
  std::vector<std::string> programs() const override;
  Result<DispatchPtr> getActiveObject(std::string_view program) override;
  std::vector<DispatchPtr> registeredDocuments(std::size_t limit) override;

 private:
  std::vector<MemoryProgram> programs_;
};

}  // namespace quorvel::automation
