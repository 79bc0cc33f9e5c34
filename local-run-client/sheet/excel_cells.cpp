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
Result<DispatchPtr> getObject(Dispatch& object, std::string_view name, automation::Args args,
                              std::string failedMessage, std::string emptyMessage) {
  Result<Variant> result = object.get(name, args);
  if (!result) return std::unexpected(Error::wrap(result.error(), "{}: {}", failedMessage, result.error()));
  DispatchPtr taken = takeDispatch(&*result);
  if (!taken) return fail(std::move(emptyMessage));
  return taken;
}

// Row numbers come back as integers; a whole double is taken as well.
std::int64_t integerOf(const Variant& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v); d != nullptr && std::isfinite(*d) && std::trunc(*d) == *d) {
    return static_cast<std::int64_t>(*d);
  }
  return 0;
}

Result<std::int64_t> getInteger(Dispatch& object, std::string_view name, std::string_view failedMessage) {
  Result<Variant> result = object.get(name, {});
  if (!result) return std::unexpected(Error::wrap(result.error(), "{}: {}", failedMessage, result.error()));
  const std::int64_t value = integerOf(*result);
  safeClear(&*result);
  return value;
}

// Shortest text that reads back to the same double; plain notation for
// decimal exponents -4 to 5, exponent notation (at least two digits) beyond.
std::string doubleText(double x) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string scientific(buf, end);
  const auto e = scientific.find('e');
  if (e == std::string::npos) return scientific;  // inf, nan
  const int exponent = std::atoi(scientific.c_str() + e + 1);
  if (exponent < -4 || exponent > 5) return scientific;
  end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed).ptr;
  return std::string(buf, end);
}

}  // namespace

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
          return std::nullopt;
        }
      },
      value);
}

Result<DispatchPtr> getWorksheet(Dispatch* app, std::string_view sheetName) {
  if (app == nullptr) return fail("app 为空");
  if (trimWhiteSpace(sheetName).empty()) {
    return getObject(*app, "ActiveSheet", {}, "获取 ActiveSheet 失败", "ActiveSheet 为空");
  }
  Result<DispatchPtr> sheets = getObject(*app, "Worksheets", {}, "获取 Worksheets 失败", "Worksheets 为空");
  if (!sheets) return sheets;
  const std::string name(sheetName);
  Result<DispatchPtr> sheet = getObject(**sheets, "Item", {&name, 1}, fmt::format("找不到工作表 {}", name),
                                        "sheet dispatch 为空");
  safeRelease(*sheets);
  return sheet;
}

Result<DispatchPtr> getRange(Dispatch* sheet, std::string_view address) {
  if (sheet == nullptr) return fail("sheet 为空");
  const std::string addr(address);
  return getObject(*sheet, "Range", {&addr, 1}, fmt::format("获取 Range({}) 失败", addr),
                   fmt::format("Range({}) dispatch 为空", addr));
}

Result<RowBounds> getUsedRangeBounds(Dispatch* sheet) {
  if (sheet == nullptr) return fail("sheet 为空");
  Result<DispatchPtr> used = getObject(*sheet, "UsedRange", {}, "获取 UsedRange 失败", "UsedRange 为空");
  if (!used) return std::unexpected(used.error());
  Result<std::int64_t> first = getInteger(**used, "Row", "获取 UsedRange.Row 失败");
  if (!first) return std::unexpected(first.error());
  Result<DispatchPtr> rows = getObject(**used, "Rows", {}, "获取 UsedRange.Rows 失败", "UsedRange.Rows 为空");
  if (!rows) return std::unexpected(rows.error());
  Result<std::int64_t> count = getInteger(**rows, "Count", "获取 Rows.Count 失败");
  safeRelease(*rows);
  safeRelease(*used);
  if (!count) return std::unexpected(count.error());
  if (*count <= 0) return RowBounds{};
  return RowBounds{static_cast<int>(*first), static_cast<int>(*first + *count - 1)};
}

Result<std::vector<ExcelCell>> GetColumnValues(Dispatch* app, std::string_view sheetName, std::string_view column,
                                               int startRow) {
  if (app == nullptr) return fail("app 为空");
  Result<DispatchPtr> sheet = getWorksheet(app, sheetName);
  if (!sheet) return std::unexpected(sheet.error());
  Result<RowBounds> bounds = getUsedRangeBounds(sheet->get());
  if (!bounds) return std::unexpected(bounds.error());

  std::vector<ExcelCell> cells;
  const int firstRow = startRow > 0 ? startRow : 1;
  for (int row = firstRow; row <= bounds->last; ++row) {
    Result<DispatchPtr> range = getRange(sheet->get(), fmt::format("{}{}", column, row));
    if (!range) continue;
    Result<Variant> value = (*range)->get("Value2", {});
    safeRelease(*range);
    if (!value) continue;
    std::optional<std::string> text = cellText(*value);
    safeClear(&*value);
    if (!text) continue;
    std::string_view trimmed = trimWhiteSpace(*text);
    if (trimmed.empty()) continue;
    cells.push_back(ExcelCell{row, std::string(trimmed)});
  }
  safeRelease(*sheet);
  return cells;
}

namespace {

// The text of the range's Value2; the range stays with the caller.
Result<std::string> rangeText(Dispatch& range, std::string_view address) {
  Result<Variant> value = range.get("Value2", {});
  if (!value) return std::unexpected(Error::wrap(value.error(), "读取 {} 失败: {}", address, value.error()));
  std::optional<std::string> text = cellText(*value);
  safeClear(&*value);
  return text.value_or(std::string());
}

// Runs `use` on the cell's range, releasing the range and its sheet after.
template <typename T, typename Use>
Result<T> withCell(Dispatch* app, std::string_view sheetName, std::string_view address, Use use) {
  if (app == nullptr) return fail("app 为空");
  Result<DispatchPtr> sheet = getWorksheet(app, sheetName);
  if (!sheet) return std::unexpected(sheet.error());
  Result<DispatchPtr> range = getRange(sheet->get(), address);
  if (!range) {
    safeRelease(*sheet);
    return std::unexpected(range.error());
  }
  Result<T> result = use(**range);
  safeRelease(*range);
  safeRelease(*sheet);
  return result;
}

}  // namespace

Result<std::string> GetCellText(Dispatch* app, std::string_view sheetName, std::string_view address) {
  return withCell<std::string>(app, sheetName, address, [&](Dispatch& range) { return rangeText(range, address); });
}

Result<std::string> ReplaceCellValue(Dispatch* app, std::string_view sheetName, std::string_view address,
                                     std::string_view value) {
  return withCell<std::string>(app, sheetName, address, [&](Dispatch& range) -> Result<std::string> {
    Result<std::string> before = rangeText(range, address);
    if (!before) return before;
    if (Status put = range.put("Value2", {}, value); !put) {
      return std::unexpected(Error::wrap(put.error(), "设置 {} 失败: {}", address, put.error()));
    }
    return before;
  });
}

bool sameCellText(std::string_view cell, std::string_view typed) {
  if (cell == typed) return true;
  auto number = [](std::string_view t) -> std::optional<double> {
    double x = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return x;
  };
  const std::optional<double> a = number(cell);
  const std::optional<double> b = number(trimWhiteSpace(typed));
  return a && b && *a == *b;
}

Status SetCellValue(Dispatch* app, std::string_view sheetName, std::string_view address, std::string_view value) {
  if (app == nullptr) return fail("app 为空");
  Result<DispatchPtr> sheet = getWorksheet(app, sheetName);
  if (!sheet) return std::unexpected(sheet.error());
  Result<DispatchPtr> range = getRange(sheet->get(), address);
  if (!range) return std::unexpected(range.error());
  Status put = (*range)->put("Value2", {}, value);
  safeRelease(*range);
  safeRelease(*sheet);
  if (!put) return std::unexpected(Error::wrap(put.error(), "设置 {} 失败: {}", address, put.error()));
  return {};
}

}  // namespace quorvel
