/*
 * Reads and writes cells of an open workbook by asking its object model for properties by name. A
 * SheetTarget is resolved to a worksheet, the worksheet gives a Range for an address, and the
 * Range's Value2, Formula, HasFormula and format properties are then read or put. Variants coming
 * back are turned into text by cellText, and text going in is sorted into number or typed input by
 * putInto. Errors are wrapped with a message on the way up while their cause stays in the chain,
 * which is what isTargetGone and isBusy search. The replace and restore operations check the row
 * and read the cell before they write.
 */
#include "sheet/excel_cells.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "sheet/excel_connection.h"
#include "utils/white_space.h"

namespace quorvel {

using automation::Dispatch;
using automation::DispatchPtr;
using automation::Variant;

namespace {

// Reads property `name` of `object` and takes the object it holds. The two
// messages follow the property: a failed read, and a read that gave no object.
Result<DispatchPtr> getObject(Dispatch& object, std::string_view name, automation::Args args, std::string failedMessage,
                              std::string emptyMessage) {
  Result<Variant> result = object.get(name, args);
  // The message is passed as an argument of "{}" rather than as the format itself, so braces in a
  // sheet name or address cannot be taken for placeholders. Wrapping keeps the cause, whose code
  // the callers look for.
  if (!result) return std::unexpected(Error::wrap(result.error(), "{}", failedMessage));
  DispatchPtr taken = takeDispatch(&*result);
  if (!taken) return fail(std::move(emptyMessage));
  return taken;
}

// Row numbers come back as integers; a whole double is taken as well.
std::int64_t integerOf(const Variant& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  // A double of 8.0 gives 8. One of 8.5, an infinity or a nan fails the test and falls through to
  // 0, and so does a variant of another kind.
  if (const auto* d = std::get_if<double>(&v); d != nullptr && std::isfinite(*d) && std::trunc(*d) == *d) {
    return static_cast<std::int64_t>(*d);
  }
  return 0;
}

Result<std::int64_t> getInteger(Dispatch& object, std::string_view name, std::string_view failedMessage) {
  Result<Variant> result = object.get(name, {});
  if (!result) return std::unexpected(Error::wrap(result.error(), "{}", failedMessage));
  // The number is copied out first, because safeClear ends the use of the variant.
  const std::int64_t value = integerOf(*result);
  safeClear(&*result);
  return value;
}

// Shortest text that reads back to the same double; plain notation for
// decimal exponents -4 to 5, exponent notation (at least two digits) beyond.
std::string doubleText(double x) {
  char buf[64];
  // The scientific form is made first only to learn the exponent: 95.5 becomes "9.55e+01", so the
  // exponent is 1 and the number is printed again in plain form as "95.5". 2000000 becomes "2e+06"
  // and is returned like that.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string scientific(buf, end);
  const auto e = scientific.find('e');
  if (e == std::string::npos) return scientific;  // inf, nan
  // atoi reads the sign and skips leading zeros: "+06" gives 6, "-05" gives -5.
  const int exponent = std::atoi(scientific.c_str() + e + 1);
  if (exponent < -4 || exponent > 5) return scientific;
  // Without a precision, to_chars again writes the shortest exact digits. The exponent limits
  // above keep the result to a couple of dozen characters, well within buf.
  end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed).ptr;
  return std::string(buf, end);
}

}  // namespace

// Picks the text by the type the variant holds, at compile time for each alternative. Text is
// returned untrimmed; GetColumnValues trims it, while the replace and restore operations compare
// it as it stands.
std::optional<std::string> cellText(const Variant& value) {
  return std::visit(
      [](const auto& v) -> std::optional<std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return doubleText(v);
        } else {
          // Each alternative without a branch above ends here, so a new kind added to Variant
          // compiles and reads as "no text" until it is given its own branch.
          return std::nullopt;
        }
      },
      value);
}

std::string targetText(const SheetTarget& target) { return fmt::format("{} › {}", target.workbook, target.sheet); }

namespace {

// The text of the object's `property` (nothing for a value without one);
// a failed read says `failedMessage` and why.
Result<std::optional<std::string>> propertyText(Dispatch& object, const char* property,
                                                std::string_view failedMessage) {
  Result<Variant> value = object.get(property, {});
  if (!value) return std::unexpected(Error::wrap(value.error(), "{}", failedMessage));
  // The text is built before the variant is cleared. An empty optional is a successful read of a
  // value that has no text, distinct from a failed read.
  std::optional<std::string> text = cellText(*value);
  safeClear(&*value);
  return text;
}

// A name-like property (Name, FullName), which is never empty.
Result<std::string> getName(Dispatch& object, std::string_view failedMessage, const char* property = "Name") {
  Result<std::optional<std::string>> text = propertyText(object, property, failedMessage);
  if (!text) return propagate(text);
  std::optional<std::string> name = std::move(*text);
  // In a SheetTarget an empty workbook or sheet name means the active one, and an empty fullName
  // switches off the file check. An empty name passed on from here would therefore change what the
  // target means, so it counts as a failed read.
  if (!name || name->empty()) return fail(std::string(failedMessage));
  return std::move(*name);
}

// Item(name) of the collection `member` of `parent`; a missing item keeps
// the collection's own code, which isTargetGone looks for.
Result<DispatchPtr> getItem(Dispatch& parent, std::string_view member, const std::string& name,
                            std::string missingMessage) {
  // Two steps: the collection is read as a property of the parent, then its Item is read with the
  // name as the single argument. Each step has its own messages, so a missing collection can be
  // told from a missing item.
  Result<DispatchPtr> all =
      getObject(parent, member, {}, fmt::format("获取 {} 失败", member), fmt::format("{} 为空", member));
  if (!all) return all;
  Result<DispatchPtr> item = getObject(**all, "Item", {&name, 1}, std::move(missingMessage), "Item 为空");
  // The collection is released whether or not the item was found; the caller is left with the item
  // alone to release.
  safeRelease(*all);
  return item;
}

Result<std::string> fullNameOf(Dispatch& book) { return getName(book, "读取工作簿的完整路径失败", "FullName"); }

Result<bool> isFile(Dispatch& book, const std::string& fullName) {
  Result<std::string> name = fullNameOf(book);
  if (!name) return propagate(name);
  // The paths are compared exactly, letter case included. activeTarget stores what the same
  // FullName property gave, so both sides are in the program's own spelling.
  return *name == fullName;
}

// The target's workbook: by its name and, when its file is known, only from
// that file. Calc may have two documents of one name open: the target's is
// then found by its file; another program's workbook of that name is not the
// target (it was closed and another file of the same name opened).
Result<DispatchPtr> boundWorkbook(Dispatch& app, const SheetTarget& target) {
  const std::string closed = fmt::format("工作簿「{}」已关闭", target.workbook);
  Result<DispatchPtr> book = getItem(app, "Workbooks", target.workbook, closed);
  // A failed lookup by name ends here, before any search by path. Without a fullName, the workbook
  // found by name is accepted as it is.
  if (!book || target.fullName.empty()) return book;
  // The first pass tests the workbook already found by name, the second looks it up by full path
  // and tests that one too. If two documents called a.xlsx are open and the name gives the wrong
  // one, the first pass rejects it and the second can still reach the right one.
  for (const bool byFile : {false, true}) {
    if (byFile) book = getItem(app, "Workbooks", target.fullName, closed);
    if (!book) return book;
    Result<bool> same = isFile(**book, target.fullName);
    if (!same) return propagate(same);
    if (*same) return book;
    // The rejected workbook is let go before `book` is assigned again or the loop ends.
    safeRelease(*book);
  }
  // No lookup failed in this case, so the code is set by hand. With kBadIndex, isTargetGone treats
  // a replaced file just like a closed workbook.
  return std::unexpected(
      Error(fmt::format("{}（打开的「{}」来自另一个文件）", closed, target.workbook), automation::kBadIndex));
}

}  // namespace

Result<SheetTarget> activeTarget(Dispatch* app) {
  if (app == nullptr) return fail("app 为空");
  Result<DispatchPtr> book = getObject(*app, "ActiveWorkbook", {}, "获取 ActiveWorkbook 失败", "没有打开的工作簿");
  if (!book) return propagate(book);
  Result<std::string> bookName = getName(**book, "读取工作簿名称失败");
  // If the workbook's name could not be read, its error is carried over into fullName. The
  // workbook can then be released once, and the single check after it covers both reads.
  Result<std::string> fullName = bookName ? fullNameOf(**book) : bookName;
  safeRelease(*book);
  if (!fullName) return propagate(fullName);
  Result<DispatchPtr> sheet = getObject(*app, "ActiveSheet", {}, "获取 ActiveSheet 失败", "ActiveSheet 为空");
  if (!sheet) return propagate(sheet);
  Result<std::string> sheetName = getName(**sheet, "读取工作表名称失败");
  safeRelease(*sheet);
  if (!sheetName) return propagate(sheetName);
  // The order is workbook, sheet, fullName. All three are strings, so swapping two of them would
  // still compile.
  return SheetTarget{std::move(*bookName), std::move(*sheetName), std::move(*fullName)};
}

Result<DispatchPtr> getWorksheet(Dispatch* app, const SheetTarget& target) {
  if (app == nullptr) return fail("app 为空");
  // Only the sheet name is trimmed, so a sheet of blanks counts as empty; the workbook name is
  // used exactly as given.
  const std::string sheetName(trimWhiteSpace(target.sheet));
  if (target.workbook.empty() && sheetName.empty()) {
    return getObject(*app, "ActiveSheet", {}, "获取 ActiveSheet 失败", "ActiveSheet 为空");
  }
  // With no workbook named, the application's own Worksheets collection is asked, which is that of
  // the active workbook.
  if (target.workbook.empty()) {
    return getItem(*app, "Worksheets", sheetName, fmt::format("找不到工作表 {}", sheetName));
  }
  Result<DispatchPtr> book = boundWorkbook(*app, target);
  if (!book) return book;
  Result<DispatchPtr> sheet =
      getItem(**book, "Worksheets", sheetName, fmt::format("工作表「{}」已被删除或改名", sheetName));
  // Released on both outcomes, since a failed sheet lookup is returned below with the workbook
  // still held.
  safeRelease(*book);
  return sheet;
}

bool isTargetGone(const Error& err) {
  // The whole chain is searched because getObject wraps the lookup error in a message of its own;
  // the code sits on the cause, not on the outermost error.
  return err.anyInChain([](const Error& e) { return e.code() == automation::kBadIndex; });
}

bool isBusy(const Error& err) {
  return err.anyInChain([](const Error& e) {
    using namespace automation;
    // Three codes count as a refusal for now. Any of them is enough at any depth, so a rejected
    // read of A5 still matches after GetColumnValues has wrapped it.
    return e.code() == kRpcCallRejected || e.code() == kRpcRetryLater || e.code() == kVbaIgnore;
  });
}

Result<DispatchPtr> getRange(Dispatch* sheet, std::string_view address) {
  if (sheet == nullptr) return fail("sheet 为空");
  // The argument list below points at this copy, so it has to live until the call returns.
  const std::string addr(address);
  return getObject(*sheet, "Range", {&addr, 1}, fmt::format("获取 Range({}) 失败", addr),
                   fmt::format("Range({}) dispatch 为空", addr));
}

Result<RowBounds> getUsedRangeBounds(Dispatch* sheet) {
  if (sheet == nullptr) return fail("sheet 为空");
  Result<DispatchPtr> used = getObject(*sheet, "UsedRange", {}, "获取 UsedRange 失败", "UsedRange 为空");
  if (!used) return propagate(used);
  Result<std::int64_t> first = getInteger(**used, "Row", "获取 UsedRange.Row 失败");
  if (!first) return propagate(first);
  Result<DispatchPtr> rows = getObject(**used, "Rows", {}, "获取 UsedRange.Rows 失败", "UsedRange.Rows 为空");
  if (!rows) return propagate(rows);
  Result<std::int64_t> count = getInteger(**rows, "Count", "获取 Rows.Count 失败");
  // Both objects are released before the count is checked, so a failed Count does not skip the
  // release.
  safeRelease(*rows);
  safeRelease(*used);
  if (!count) return propagate(count);
  // The zero bounds make the loop in GetColumnValues run no times, as its first row is at least 1.
  // A count that integerOf could not read as a whole number arrives here as 0 too.
  if (*count <= 0) return RowBounds{};
  // The last row is included: a first row of 3 with 8 rows gives 3 + 8 - 1 = 10.
  return RowBounds{static_cast<int>(*first), static_cast<int>(*first + *count - 1)};
}

Result<std::vector<ExcelCell>> GetColumnValues(Dispatch* app, const SheetTarget& target, std::string_view column,
                                               int startRow) {
  if (app == nullptr) return fail("app 为空");
  Result<DispatchPtr> sheet = getWorksheet(app, target);
  if (!sheet) return propagate(sheet);
  Result<RowBounds> bounds = getUsedRangeBounds(sheet->get());
  if (!bounds) return propagate(bounds);

  std::vector<ExcelCell> cells;
  const int firstRow = startRow > 0 ? startRow : 1;
  // Only the last row of the used range limits the loop. With startRow 2 and a used range of rows
  // 3 to 10, row 2 is read as well; with startRow 11 nothing is read and the result is an empty
  // list, not an error.
  for (int row = firstRow; row <= bounds->last; ++row) {
    const std::string address = fmt::format("{}{}", column, row);
    Result<DispatchPtr> range = getRange(sheet->get(), address);
    if (!range) return propagate(range);
    Result<Variant> value = (*range)->get("Value2", {});
    // Released before the value is checked, so that a long column holds one range at a time and a
    // failed read leaves none behind.
    safeRelease(*range);
    if (!value) return std::unexpected(Error::wrap(value.error(), "读取 {} 失败", address));
    std::optional<std::string> text = cellText(*value);
    safeClear(&*value);
    if (!text) continue;
    std::string_view trimmed = trimWhiteSpace(*text);
    if (trimmed.empty()) continue;
    // `trimmed` is a view into `text`, which ends with this turn of the loop, so the cell needs
    // its own copy. The row is stored because skipped cells leave gaps in the list.
    cells.push_back(ExcelCell{row, std::string(trimmed)});
  }
  safeRelease(*sheet);
  return cells;
}

namespace {

// The text of the range's Value2; the range stays with the caller.
Result<std::string> rangeText(Dispatch& range, std::string_view address) {
  Result<std::optional<std::string>> text = propertyText(range, "Value2", fmt::format("读取 {} 失败", address));
  if (!text) return propagate(text);
  // A value without text, such as an error value, reads as an empty string here and so looks the
  // same as an empty cell.
  return text->value_or(std::string());
}

Result<CellContent> rangeContent(Dispatch& range, std::string_view address) {
  Result<Variant> value = range.get("Value2", {});
  if (!value) return std::unexpected(Error::wrap(value.error(), "读取 {} 失败", address));
  // An empty cell needs no further reads: both its text and its typed form are empty.
  if (std::holds_alternative<automation::Empty>(*value)) return CellContent{};
  const std::optional<std::string> text = cellText(*value);
  // The kind of value is noted before safeClear, because the branches below still need it once the
  // variant has been cleared.
  const bool isText = std::holds_alternative<std::string>(*value);
  const bool isNumber = std::holds_alternative<double>(*value) || std::holds_alternative<std::int64_t>(*value);
  safeClear(&*value);
  CellContent content{text.value_or(std::string()), {}};
  Result<Variant> hasFormula = range.get("HasFormula", {});
  if (!hasFormula) {
    return std::unexpected(Error::wrap(hasFormula.error(), "读取 {} 失败", address));
  }
  const bool* formula = std::get_if<bool>(&*hasFormula);
  // An answer that is not a bool counts as "no formula".
  if (formula == nullptr || !*formula) {
    // A constant: a text typed back behind an apostrophe stays text; a
    // number types back as its shortest exact text. Other constants (truth
    // and error values) are typed back as the program words them.
    if (isText) {
      // A text constant =1+1 is kept as '=1+1. Without the apostrophe, putting it back into
      // Formula would turn it into a calculation.
      content.typed = "'" + content.text;
      return content;
    }
    if (isNumber) {
      content.typed = content.text;
      return content;
    }
  }
  // Reached by formulas and by constants that are neither text nor number. For a cell with =1+1,
  // `text` holds the result "2" and `typed` the formula "=1+1".
  Result<Variant> typed = range.get("Formula", {});
  if (!typed) return std::unexpected(Error::wrap(typed.error(), "读取 {} 的公式失败", address));
  content.typed = cellText(*typed).value_or(std::string());
  safeClear(&*typed);
  return content;
}

Result<bool> rowHolds(Dispatch& sheet, const RowCheck& check) {
  if (check.address.empty()) return true;
  Result<DispatchPtr> range = getRange(&sheet, check.address);
  if (!range) return propagate(range);
  Result<std::string> text = rangeText(**range, check.address);
  safeRelease(*range);
  if (!text) return propagate(text);
  // Only the cell's side is cleaned here, so check.name has to arrive already cleaned; stray
  // blanks in it would make the row count as moved.
  return cleanName(*text) == check.name;
}

// Runs `use` on the target's sheet, releasing it after.
template <typename T, typename Use>
Result<T> withSheet(Dispatch* app, const SheetTarget& target, Use use) {
  if (app == nullptr) return fail("app 为空");
  Result<DispatchPtr> sheet = getWorksheet(app, target);
  if (!sheet) return propagate(sheet);
  // `use` gets a reference that is good only for the duration of this call, so it must not keep
  // it. Its result is held until the sheet is released, which makes success and failure leave by
  // the same path.
  Result<T> result = use(**sheet);
  safeRelease(*sheet);
  return result;
}

// Runs `use` on the cell's range, releasing the range after.
template <typename T, typename Use>
Result<T> withRange(Dispatch& sheet, std::string_view address, Use use) {
  Result<DispatchPtr> range = getRange(&sheet, address);
  if (!range) return propagate(range);
  Result<T> result = use(**range);
  safeRelease(*range);
  return result;
}

// A value that is a plain number ("95", "-2.5"), as the number.
std::optional<double> plainNumber(std::string_view text) {
  double x = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
  // The whole text must be consumed, so "95%" and "95 " are not numbers. from_chars takes no
  // leading plus sign either, which leaves "+1" to be typed as it stands. "1e3" is accepted as
  // 1000, while "inf" and a value too large for a double are refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(x)) return std::nullopt;
  return x;
}

// A number goes in as a number (a text-formatted cell would keep typed digits
// as text); anything else as typed into `member`.
Status putInto(Dispatch& range, std::string_view member, std::string_view address, std::string_view value) {
  const std::optional<double> number = plainNumber(value);
  // A number goes to Value2 whatever `member` says. Thus RestoreCellContent, which passes Formula,
  // writes "95" as the number 95 but "=A1*2" as a formula.
  Status put = number ? range.putNumber("Value2", {}, *number) : range.put(member, {}, value);
  if (!put) return std::unexpected(Error::wrap(put.error(), "设置 {} 失败", address));
  return {};
}

}  // namespace

Result<std::vector<CellContent>> GetCellContents(Dispatch* app, const SheetTarget& target,
                                                 std::span<const std::string> addresses) {
  return withSheet<std::vector<CellContent>>(app, target, [&](Dispatch& sheet) -> Result<std::vector<CellContent>> {
    std::vector<CellContent> contents;
    for (const std::string& address : addresses) {
      Result<CellContent> content =
          withRange<CellContent>(sheet, address, [&](Dispatch& range) { return rangeContent(range, address); });
      // One unreadable cell fails the whole call, so a returned list has exactly one entry for
      // each address.
      if (!content) return propagate(content);
      contents.push_back(std::move(*content));
    }
    return contents;
  });
}

Result<Replaced> ReplaceCellValue(Dispatch* app, const SheetTarget& target, const RowCheck& check,
                                  std::string_view address, std::string_view value) {
  return withSheet<Replaced>(app, target, [&](Dispatch& sheet) -> Result<Replaced> {
    Result<bool> holds = rowHolds(sheet, check);
    if (!holds) return propagate(holds);
    // A moved row is a normal result, not an error; the caller has to look at rowMoved before
    // using the other fields.
    if (!*holds) return Replaced{.rowMoved = true, .before = {}, .after = {}};
    return withRange<Replaced>(sheet, address, [&](Dispatch& range) -> Result<Replaced> {
      // This has to come before the put, which overwrites the content that `before` is meant to
      // keep.
      Result<CellContent> before = rangeContent(range, address);
      if (!before) return propagate(before);
      if (Status put = putInto(range, "Value2", address, value); !put) return propagate(put);
      // Written all the same when it cannot be read back.
      Result<std::string> after = rangeText(range, address);
      return Replaced{.before = std::move(*before), .after = after.value_or(std::string())};
    });
  });
}

Result<RestoreOutcome> RestoreCellContent(Dispatch* app, const SheetTarget& target, const RowCheck& check,
                                          std::string_view address, std::string_view expected,
                                          std::string_view previous) {
  return withSheet<RestoreOutcome>(app, target, [&](Dispatch& sheet) -> Result<RestoreOutcome> {
    Result<bool> holds = rowHolds(sheet, check);
    if (!holds) return propagate(holds);
    if (!*holds) return RestoreOutcome::rowMoved;
    return withRange<RestoreOutcome>(sheet, address, [&](Dispatch& range) -> Result<RestoreOutcome> {
      Result<std::string> now = rangeText(range, address);
      if (!now) return propagate(now);
      // Guards a later edit: if 95 was written and the cell now reads 80, the outcome is `changed`
      // and the 80 stays.
      if (!sameCellText(*now, expected)) return RestoreOutcome::changed;
      // Formula is used because `previous` may be a formula or a text behind an apostrophe, the
      // forms that rangeContent stores in `typed`.
      if (Status put = putInto(range, "Formula", address, previous); !put) return propagate(put);
      return RestoreOutcome::restored;
    });
  });
}

Result<SheetState> GetSheetState(Dispatch* app, const SheetTarget& target, std::string_view address) {
  const auto flag = [](Dispatch& object, std::string_view member) -> Result<Variant> {
    Result<Variant> v = object.get(member, {});
    if (!v) return std::unexpected(Error::wrap(v.error(), "读取 {} 失败", member));
    return v;
  };
  return withSheet<SheetState>(app, target, [&](Dispatch& sheet) -> Result<SheetState> {
    Result<Variant> protectedSheet = flag(sheet, "ProtectContents");
    if (!protectedSheet) return propagate(protectedSheet);
    return withRange<SheetState>(sheet, address, [&](Dispatch& range) -> Result<SheetState> {
      SheetState state;
      // The cell's lock has an effect only while the sheet is protected, so Locked is not even
      // read otherwise.
      if (*protectedSheet == Variant{true}) {
        Result<Variant> locked = flag(range, "Locked");
        if (!locked) return propagate(locked);
        // Null: a range of mixed cells, some locked.
        state.lockedByProtection = *locked != Variant{false};
      }
      Result<Variant> format = flag(range, "NumberFormat");
      if (!format) return propagate(format);
      // "@" is the number format code for text. Only this exact code counts; a longer format that
      // contains it does not.
      state.formattedAsText = *format == Variant{std::string("@")};
      return state;
    });
  });
}

bool sameCellText(std::string_view cell, std::string_view typed) {
  if (cell == typed) return true;
  // A text behind an apostrophe is compared only as text: "'95" matches a cell reading "95" but
  // not one reading "95.0".
  if (typed.starts_with('\'')) return cell == typed.substr(1);
  const std::optional<double> a = plainNumber(cell);
  const std::optional<double> b = plainNumber(trimWhiteSpace(typed));
  // Both sides must be plain numbers: cell "95" and typed "95.0" match as 95. Typed "+1" is not
  // plain, so it does not match a cell reading "1".
  return a && b && *a == *b;
}

Status SetCellValue(Dispatch* app, const SheetTarget& target, std::string_view address, std::string_view value) {
  // Writes without a row check and without reading the cell before or after, unlike
  // ReplaceCellValue.
  return withSheet<void>(app, target, [&](Dispatch& sheet) {
    return withRange<void>(sheet, address, [&](Dispatch& range) { return putInto(range, "Value2", address, value); });
  });
}

}  // namespace quorvel
