/*
 * Answers property reads and writes by name from sheets held in maps, with no spreadsheet program
 * behind them. A call on an object takes the workbook's mutex, passes a gate that can hold it back
 * or override its outcome, and then reaches the object's own read or write. Reads hand out child
 * objects, from application to workbook to sheet to range; sheet and range objects keep a name and
 * an address rather than pointers and look the sheet up again when they need it. The mutex is not
 * recursive, so read, write, findSheet and the object constructors expect it held and must not
 * lock it.
 */
#include "platform/automation/memory.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <type_traits>

namespace quorvel::automation {

namespace {

struct CellAddress {
  std::string column;
  int row = 0;
};

// Splits an address into upper-case letters and a row, so "b7" gives {"B", 7} and finds the same
// map keys as "B7". The number must reach the end of the text: "B", "7", "B7x" and "A1:B2" give
// nothing, and so does a row too large for an int.
std::optional<CellAddress> parseAddress(std::string_view address) {
  CellAddress a;
  std::size_t i = 0;
  while (i < address.size() && std::isalpha(static_cast<unsigned char>(address[i]))) {
    a.column += static_cast<char>(std::toupper(static_cast<unsigned char>(address[i])));
    ++i;
  }
  // from_chars takes a minus sign, so "B-3" parses as row -3 and is turned away only by the test
  // for a row below 1.
  const auto [end, ec] = std::from_chars(address.data() + i, address.data() + address.size(), a.row);
  if (a.column.empty() || ec != std::errc() || end != address.data() + address.size() || a.row < 1) {
    return std::nullopt;
  }
  return a;
}

// What a typed text becomes: a number when it reads as one (a plus sign in
// front too, "+1" is 1), else the text; an apostrophe in front keeps the
// rest as text.
Variant typedValue(std::string_view text) {
  if (text.starts_with('\'')) return std::string(text.substr(1));
  const bool plus = text.starts_with('+');
  const std::string_view digits = plus ? text.substr(1) : text;
  double number = 0;
  // from_chars skips no spaces and takes no plus sign, hence the plus cut off above. "1e3" becomes
  // 1000, while "12 " and " 12" stay text because not all of it is a number.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  const bool whole = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
  // Without the second test "+-1" would become -1; it stays the text "+-1".
  if (whole && !(plus && digits.starts_with('-'))) return number;
  return std::string(text);
}

Error memberError(std::string_view member) { return Error(fmt::format("未知的成员 {}", member)); }

Error badIndex() { return Error("下标越界。", kBadIndex); }

std::string addressText(const CellAddress& a) { return a.column + std::to_string(a.row); }

}  // namespace

// Gives a variant of its own for every value except an object, which comes out as Empty: a stored
// object handle is not passed on.
Variant copyValue(const Variant& v) {
  return std::visit(
      [](const auto& x) -> Variant {
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, DispatchPtr>) {
          return Empty{};
        } else {
          return x;
        }
      },
      v);
}

// ---- objects -------------------------------------------------------------

class MemoryWorkbook::Object : public Dispatch {
 public:
  // Made with the workbook's lock held.
  explicit Object(std::shared_ptr<MemoryWorkbook> wb) : wb_(std::move(wb)), generation_(wb_->generation_) {
    ++wb_->live_;
  }

  Result<Variant> get(std::string_view name, Args args) final {
    std::unique_lock lock(wb_->mu_);
    // The outer optional says whether the call is overridden, the inner one how: with an error, or
    // with Empty as a successful result.
    if (auto gated = gate(lock, "get " + std::string(name), where(name, args))) {
      if (*gated) return std::unexpected(**gated);
      return Variant{Empty{}};
    }
    return read(name, args);
  }

  Status put(std::string_view name, Args args, std::string_view value) final {
    return putValue(name, args, std::string(value));
  }

  Status putNumber(std::string_view name, Args args, double value) final { return putValue(name, args, value); }

 protected:
  void release() noexcept final {
    {
      // The lock must end before the delete: this object may hold the last reference to the
      // workbook, and the mutex would then be destroyed while locked. Because the mutex is taken
      // here, no object may be released by a thread that already holds it.
      std::lock_guard lock(wb_->mu_);
      --wb_->live_;
    }
    delete this;
  }

  // Called with the workbook's lock held.
  virtual Result<Variant> read(std::string_view name, Args args) = 0;
  // A text value is put as typed; a number as itself.
  virtual Status write(std::string_view name, Args, const Variant&) { return std::unexpected(memberError(name)); }
  // The place a failure can be tied to. By default it is the first argument, so a failure set for
  // Item at "Sheet2" leaves Item("Sheet1") alone.
  virtual std::string where(std::string_view, Args args) const { return args.empty() ? std::string() : args[0]; }

  template <typename T, typename... A>
  Variant make(A&&... a) {
    return DispatchPtr(new T(wb_, std::forward<A>(a)...));
  }

  std::shared_ptr<MemoryWorkbook> wb_;

 private:
  Status putValue(std::string_view name, Args args, const Variant& value) {
    std::unique_lock lock(wb_->mu_);
    // Only an error stops a write; an outcome without one would let it go ahead.
    if (auto gated = gate(lock, "put " + std::string(name), where(name, args)); gated && *gated) {
      return std::unexpected(**gated);
    }
    return write(name, args, value);
  }

  // Waits while blocked; then the outcome that overrides the call, if any:
  // an error, or (an empty optional) no object.
  std::optional<std::optional<Error>> gate(std::unique_lock<std::mutex>& lock, const std::string& key,
                                           const std::string& at) {
    // Counted before the wait, which gives up the mutex, so that blockedCalls can see this call
    // from another thread.
    ++wb_->waiting_;
    wb_->unblocked_.wait(lock, [&] { return !wb_->blocked_; });
    --wb_->waiting_;
    // Tested after the wait, so a call that was blocked when the connection was lost fails once it
    // is released. This also comes before the rejections, so a dead object does not use one up.
    if (generation_ != wb_->generation_ || !wb_->running_) {
      return Error("被调用的对象已与其客户端断开连接。", kRpcDisconnected);
    }
    if (wb_->rejections_ > 0) {
      // Each turned-away call uses up one rejection: after rejectCalls(2, code) two calls fail
      // with the code and the third goes on.
      --wb_->rejections_;
      return Error("应用程序正忙。", wb_->rejectionCode_);
    }
    auto f = wb_->failures_.find(key);
    if (f == wb_->failures_.end()) return std::nullopt;
    // An entry for this very place wins over the one stored under "", which stands for every
    // place. An entry holding nullopt still returns a filled outer optional, which get turns into
    // Empty.
    if (auto hit = f->second.find(at); hit != f->second.end()) return hit->second;
    if (auto any = f->second.find(""); any != f->second.end()) return any->second;
    return std::nullopt;
  }

  long generation_;
};

class MemoryWorkbook::Rows final : public Object {
 public:
  Rows(std::shared_ptr<MemoryWorkbook> wb, int count) : Object(std::move(wb)), count_(count) {}
  Result<Variant> read(std::string_view name, Args) override {
    if (name == "Count") return Variant{std::int64_t{count_}};
    return std::unexpected(memberError(name));
  }

 private:
  int count_;
};

// One cell for reading and writing values, plus a row count for the used range. Value2, Formula
// and the other cell members look at the first cell only.
class MemoryWorkbook::Range final : public Object {
 public:
  Range(std::shared_ptr<MemoryWorkbook> wb, std::string sheet, CellAddress first, int rowCount)
      : Object(std::move(wb)), sheet_(std::move(sheet)), first_(std::move(first)), rowCount_(rowCount) {}

  Result<Variant> read(std::string_view name, Args) override {
    if (name == "Row") return Variant{std::int64_t{first_.row}};
    if (name == "Rows") return make<Rows>(rowCount_);
    // Row and Rows are answered above without the sheet; from here on a sheet removed after this
    // object was made is reported as an error.
    const Sheet* sheet = wb_->findSheet(sheet_);
    if (sheet == nullptr) return std::unexpected(Error("工作表已删除", kObjectNotConnected));
    const std::string address = addressText(first_);
    const auto formula = sheet->formulas.find(address);
    if (name == "HasFormula") return Variant{formula != sheet->formulas.end()};
    if (name == "Locked") return Variant{true};  // Excel's default for every cell
    if (name == "NumberFormat") {
      const auto format = sheet->columnFormats.find(first_.column);
      return Variant{format == sheet->columnFormats.end() ? std::string("General") : format->second};
    }
    if (name != "Value2" && name != "Formula") return std::unexpected(memberError(name));
    if (name == "Formula" && formula != sheet->formulas.end()) return Variant{formula->second};
    auto row = sheet->rows.find(first_.row);
    // A cell without content reads as "" through Formula but as Empty through Value2.
    if (row == sheet->rows.end()) return Variant{name == "Formula" ? Variant{std::string()} : Variant{Empty{}}};
    auto cell = row->second.find(first_.column);
    if (cell == row->second.end()) return Variant{name == "Formula" ? Variant{std::string()} : Variant{Empty{}}};
    // Also reached for Formula on a cell without one, which then gives the stored value, a number
    // staying a number.
    return copyValue(cell->second);
  }

  // Value2 and Formula take a text as typed; only Formula keeps a formula.
  // A text put into a column formatted as text stays text, as in Excel.
  Status write(std::string_view name, Args, const Variant& put) override {
    if (name != "Value2" && name != "Formula") return std::unexpected(memberError(name));
    Sheet* sheet = wb_->findSheet(sheet_);
    if (sheet == nullptr) return std::unexpected(Error("工作表已删除", kObjectNotConnected));
    if (sheet->isProtected)
      return std::unexpected(Error("您试图更改的单元格或图表位于受保护的工作表中。", kExcelRefused));
    const std::string address = addressText(first_);
    // Comes after the protection check, so a refused write leaves the old formula in place. An
    // accepted write drops it, or the cell would keep showing HasFormula beside its new content.
    sheet->formulas.erase(address);
    const auto* text = std::get_if<std::string>(&put);
    const auto format = sheet->columnFormats.find(first_.column);
    const bool textColumn = format != sheet->columnFormats.end() && format->second == "@";
    if (text == nullptr) {
      sheet->rows[first_.row][first_.column] = copyValue(put);
    } else if (text->empty()) {
      // The cell's entry is removed rather than set to "", so Value2 reads Empty afterwards.
      sheet->rows[first_.row].erase(first_.column);
    } else if (name == "Formula" && text->starts_with('=')) {
      sheet->formulas[address] = *text;
      // Formulas are not calculated: Value2 reads Empty after this write. A cell with both a
      // formula and a result comes from setFormula.
      sheet->rows[first_.row][first_.column] = Empty{};
    } else if (textColumn && !text->starts_with('\'')) {
      // Keeps "007" as text where typedValue would store 7. A text with an apostrophe goes to
      // typedValue even here, which removes the apostrophe.
      sheet->rows[first_.row][first_.column] = *text;
    } else {
      // "=A1" put through Value2 ends here and is stored as plain text, since only Formula takes
      // the branch above.
      sheet->rows[first_.row][first_.column] = typedValue(*text);
    }
    return {};
  }

  // Built from the parsed address, so a failure set for "B7" also hits a range asked for as "b7".
  std::string where(std::string_view, Args) const override { return addressText(first_); }

 private:
  std::string sheet_;
  CellAddress first_;
  int rowCount_;
};

class MemoryWorkbook::SheetObject final : public Object {
 public:
  SheetObject(std::shared_ptr<MemoryWorkbook> wb, std::string name) : Object(std::move(wb)), name_(std::move(name)) {}

  Result<Variant> read(std::string_view name, Args args) override {
    if (name == "Range") {
      std::optional<CellAddress> a = args.empty() ? std::nullopt : parseAddress(args[0]);
      if (!a) return std::unexpected(Error("无效的单元格地址", static_cast<std::int32_t>(0x800A03ECu)));
      // The sheet is not looked up yet; if it has been removed, the first use of the range that
      // needs it reports so.
      return make<Range>(name_, std::move(*a), 1);
    }
    if (name == "UsedRange") {
      const Sheet* sheet = wb_->findSheet(name_);
      std::pair<int, int> used{1, 1};  // an empty sheet still reports its first cell
      if (sheet != nullptr && sheet->usedRange) {
        used = *sheet->usedRange;
      } else if (sheet != nullptr && !sheet->rows.empty()) {
        // The map is ordered by row, so its ends give the range: cells in rows 3 and 7 make first
        // row 3 and count 7 - 3 + 1 = 5, the gap included.
        used = {sheet->rows.begin()->first, sheet->rows.rbegin()->first - sheet->rows.begin()->first + 1};
      }
      return make<Range>(name_, CellAddress{"A", used.first}, used.second);
    }
    if (name == "Name") return Variant{name_};
    if (name == "ProtectContents") {
      const Sheet* sheet = wb_->findSheet(name_);
      return Variant{sheet != nullptr && sheet->isProtected};
    }
    return std::unexpected(memberError(name));
  }

 private:
  std::string name_;
};

class MemoryWorkbook::Sheets final : public Object {
 public:
  using Object::Object;
  Result<Variant> read(std::string_view name, Args args) override {
    if (name != "Item") return std::unexpected(memberError(name));
    const Sheet* sheet = args.empty() ? nullptr : wb_->findSheet(args[0]);
    // findSheet takes an empty name as the active sheet, which Item must not do, so it is refused
    // here. Without arguments sheet is null, and the condition is decided before args[0] is
    // touched.
    if (!wb_->open_ || sheet == nullptr || args[0].empty()) return std::unexpected(badIndex());
    return make<SheetObject>(sheet->name);
  }
};

class MemoryWorkbook::Book final : public Object {
 public:
  using Object::Object;
  // Defined after App, because the two create each other and make needs the complete type.
  Result<Variant> read(std::string_view name, Args) override;
};

class MemoryWorkbook::Workbooks final : public Object {
 public:
  using Object::Object;
  Result<Variant> read(std::string_view name, Args args) override {
    if (name != "Item") return std::unexpected(memberError(name));
    if (!wb_->open_ || args.empty() || args[0] != wb_->name_) return std::unexpected(badIndex());
    return make<Book>();
  }
};

class MemoryWorkbook::App final : public Object {
 public:
  using Object::Object;
  Result<Variant> read(std::string_view name, Args) override {
    if (name == "Visible") return copyValue(wb_->visible_);
    if (name == "Workbooks") return make<Workbooks>();
    // Excel answers for its active workbook: nothing once it is closed.
    if (!wb_->open_ && (name == "ActiveWorkbook" || name == "ActiveSheet")) return Variant{Empty{}};
    if (name == "ActiveWorkbook") return make<Book>();
    // The object is bound to the sheet's name, so it stays with that sheet when another one
    // becomes active later.
    if (name == "ActiveSheet") return make<SheetObject>(wb_->sheets_[wb_->active_].name);
    if (name == "Worksheets") return make<Sheets>();
    return std::unexpected(memberError(name));
  }
};

Result<Variant> MemoryWorkbook::Book::read(std::string_view name, Args) {
  if (name == "Name") return Variant{wb_->name_};
  if (name == "FullName") return Variant{wb_->fullName_.empty() ? wb_->name_ : wb_->fullName_};
  if (name == "Worksheets") return make<Sheets>();
  if (name == "Application") return make<App>();
  return std::unexpected(memberError(name));
}

// ---- the workbook --------------------------------------------------------

std::shared_ptr<MemoryWorkbook> MemoryWorkbook::create(std::vector<std::string> sheetNames) {
  // The constructor is private, which rules out make_shared. A shared_ptr must own the workbook
  // from the start, since attach and registeredBook call shared_from_this.
  std::shared_ptr<MemoryWorkbook> wb(new MemoryWorkbook());
  for (std::string& name : sheetNames) {
    Sheet sheet;
    sheet.name = std::move(name);
    wb->sheets_.push_back(std::move(sheet));
  }
  return wb;
}

// Expects the lock held and at least one sheet when the name is empty. The pointer leads into the
// vector and holds only until sheets are added or removed.
MemoryWorkbook::Sheet* MemoryWorkbook::findSheet(std::string_view name) {
  if (name.empty()) return &sheets_[active_];
  auto it = std::ranges::find(sheets_, name, &Sheet::name);
  return it == sheets_.end() ? nullptr : &*it;
}

const MemoryWorkbook::Sheet* MemoryWorkbook::findSheet(std::string_view name) const {
  // The cast only shares the lookup; the function it calls changes nothing.
  return const_cast<MemoryWorkbook*>(this)->findSheet(name);
}

// Needs a valid address and an existing sheet. The value is stored as given, without the rules for
// typed text, so the string "12" stays a string; protection and an existing formula play no part.
void MemoryWorkbook::set(std::string_view sheet, std::string_view address, Variant value) {
  const std::optional<CellAddress> a = parseAddress(address);
  std::lock_guard lock(mu_);
  findSheet(sheet)->rows[a->row][a->column] = std::move(value);
}

Variant MemoryWorkbook::value(std::string_view sheet, std::string_view address) const {
  const std::optional<CellAddress> a = parseAddress(address);
  std::lock_guard lock(mu_);
  const Sheet* s = findSheet(sheet);
  auto row = s->rows.find(a->row);
  if (row == s->rows.end()) return Empty{};
  auto cell = row->second.find(a->column);
  return cell == row->second.end() ? Variant{Empty{}} : copyValue(cell->second);
}

void MemoryWorkbook::setUsedRange(std::string_view sheet, int firstRow, int rowCount) {
  std::lock_guard lock(mu_);
  findSheet(sheet)->usedRange = std::pair{firstRow, rowCount};
}

void MemoryWorkbook::setActiveSheet(std::string_view sheet) {
  std::lock_guard lock(mu_);
  // The distance from the start of the vector is the sheet's index; the sheet must exist.
  active_ = static_cast<std::size_t>(findSheet(sheet) - sheets_.data());
}

void MemoryWorkbook::setName(std::string name, std::string fullName) {
  std::lock_guard lock(mu_);
  name_ = std::move(name);
  fullName_ = std::move(fullName);
}

void MemoryWorkbook::setFormula(std::string_view sheet, std::string_view address, std::string formula, Variant shown) {
  const std::optional<CellAddress> a = parseAddress(address);
  std::lock_guard lock(mu_);
  Sheet* s = findSheet(sheet);
  // Rebuilding the key from the parsed address turns "b7" into "B7", the form under which Range
  // looks formulas up.
  s->formulas[addressText(*a)] = std::move(formula);
  s->rows[a->row][a->column] = std::move(shown);
}

std::optional<std::string> MemoryWorkbook::formula(std::string_view sheet, std::string_view address) const {
  const std::optional<CellAddress> a = parseAddress(address);
  std::lock_guard lock(mu_);
  const Sheet* s = findSheet(sheet);
  const auto f = s->formulas.find(addressText(*a));
  if (f == s->formulas.end()) return std::nullopt;
  return f->second;
}

void MemoryWorkbook::protect(std::string_view sheet) {
  std::lock_guard lock(mu_);
  findSheet(sheet)->isProtected = true;
}

// The column must be in upper case, as parseAddress produces it; a format stored under "b" would
// not be found.
void MemoryWorkbook::setColumnFormat(std::string_view sheet, std::string column, std::string format) {
  std::lock_guard lock(mu_);
  findSheet(sheet)->columnFormats[std::move(column)] = std::move(format);
}

// From now on looking up the workbook or a sheet by name gives a bad index, the active workbook
// and sheet read as Empty, and registeredBook returns null.
void MemoryWorkbook::close() {
  std::lock_guard lock(mu_);
  open_ = false;
}

void MemoryWorkbook::removeSheet(std::string_view sheet) {
  std::lock_guard lock(mu_);
  const Sheet* s = findSheet(sheet);
  // The name is copied before the erase, because later sheets move down: with A, B and C and C
  // active, removing A moves the active index from 2 to 1. If the active sheet itself goes, the
  // first one takes over.
  const std::string activeName = sheets_[active_].name;
  sheets_.erase(sheets_.begin() + (s - sheets_.data()));
  const auto active = std::ranges::find(sheets_, activeName, &Sheet::name);
  active_ = active == sheets_.end() ? 0 : static_cast<std::size_t>(active - sheets_.begin());
}

void MemoryWorkbook::rejectCalls(int count, std::int32_t code) {
  std::lock_guard lock(mu_);
  // Replaces what is left of an earlier count instead of adding to it; 0 ends the rejections.
  rejections_ = count;
  rejectionCode_ = code;
}

void MemoryWorkbook::setVisible(Variant visible) {
  std::lock_guard lock(mu_);
  visible_ = std::move(visible);
}

void MemoryWorkbook::failGet(std::string member, Error error, std::string where) {
  std::lock_guard lock(mu_);
  // The "get " or "put " in front must match the key that get and putValue build. A second failure
  // for the same member and place replaces the first.
  failures_["get " + member].insert_or_assign(std::move(where), std::move(error));
}

void MemoryWorkbook::failPut(std::string member, Error error, std::string where) {
  std::lock_guard lock(mu_);
  failures_["put " + member].insert_or_assign(std::move(where), std::move(error));
}

void MemoryWorkbook::emptyGet(std::string member) {
  std::lock_guard lock(mu_);
  failures_["get " + member].insert_or_assign("", std::nullopt);
}

void MemoryWorkbook::disconnect() {
  std::lock_guard lock(mu_);
  // The program still counts as running, so only objects with the older generation fail and a new
  // attach gives a working one.
  ++generation_;
}

void MemoryWorkbook::setRunning(bool running) {
  std::lock_guard lock(mu_);
  running_ = running;
  // Without the new generation, objects from before the stop would work again after
  // setRunning(true).
  if (!running) ++generation_;
}

bool MemoryWorkbook::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

void MemoryWorkbook::block() {
  std::lock_guard lock(mu_);
  blocked_ = true;
}

void MemoryWorkbook::unblock() {
  {
    std::lock_guard lock(mu_);
    blocked_ = false;
  }
  // Wakes every waiting call, after the mutex is free so that they need not wait for it again.
  unblocked_.notify_all();
}

int MemoryWorkbook::blockedCalls() const {
  std::lock_guard lock(mu_);
  // Just after unblock, waiting_ still counts calls that have not yet woken; they are no longer
  // blocked, hence 0.
  return blocked_ ? waiting_ : 0;
}

int MemoryWorkbook::liveObjects() const {
  std::lock_guard lock(mu_);
  return live_;
}

int MemoryWorkbook::attachCount() const {
  std::lock_guard lock(mu_);
  return attaches_;
}

DispatchPtr MemoryWorkbook::attach() {
  std::lock_guard lock(mu_);
  ++attaches_;
  // The application object shares ownership, so the workbook lives as long as an object made from
  // it. It is made under the lock, as its constructor requires.
  return DispatchPtr(new App(shared_from_this()));
}

DispatchPtr MemoryWorkbook::registeredBook() {
  std::lock_guard lock(mu_);
  if (!running_ || !open_) return nullptr;
  return DispatchPtr(new Book(shared_from_this()));
}

// ---- the programs --------------------------------------------------------

std::vector<std::string> MemoryAutomation::programs() const {
  std::vector<std::string> names;
  for (const MemoryProgram& p : programs_) {
    // Two instances of one program share a name and are listed once, in the order of their first
    // appearance.
    if (std::ranges::find(names, p.name) == names.end()) names.push_back(p.name);
  }
  return names;
}

Result<DispatchPtr> MemoryAutomation::getActiveObject(std::string_view program) {
  auto it = std::ranges::find(programs_, program, &MemoryProgram::name);
  // Only the first program with this name is considered. One that is absent, stopped or not
  // registered gives a null pointer as a success, and this is tested before attachError, so a
  // stopped program does not report that error.
  if (it == programs_.end() || !it->workbook || !it->workbook->running() || !it->registered) return DispatchPtr{};
  if (it->attachError) return std::unexpected(*it->attachError);
  return it->workbook->attach();
}

std::vector<DispatchPtr> MemoryAutomation::registeredDocuments(std::size_t limit) {
  std::vector<DispatchPtr> books;
  for (const MemoryProgram& p : programs_) {
    // The limit counts books found, not programs looked at: with limit 1, a closed first workbook
    // is passed over and the second is returned. A limit of 0 gives none.
    if (books.size() == limit) break;
    if (!p.workbook) continue;
    if (DispatchPtr book = p.workbook->registeredBook()) books.push_back(std::move(book));
  }
  return books;
}

}  // namespace quorvel::automation
