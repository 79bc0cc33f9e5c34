// A stand-in spreadsheet program for the tests of the COM backend. It registers
// its Application object in the running object table under the ProgID it is
// given ("Excel.Application" or "KET.Application") and answers the members the
// program uses over one in-memory class sheet.
//
//   fake_sheet_server --progid ID [--ready EVENT] [--invisible] [--fail MEMBER]
//                     [--disconnect-after N] [--roster FILE] [--cells-out FILE]
//                     [--reject N CODE] [--switch-after N] [--other-book-after N]
//                     [--reorder-after N] [--protect] [--text-column C]
//                     [--close-after N] [--slow MS] [--no-books] [--unregistered]
//                     [--book-file PATH]
//
// Calls are counted from the first Invoke (the attach's read of Visible is call 1).
// --ready EVENT        signals the named event once the program can be found.
// --invisible          Visible reads false (the program runs without a window).
// --fail MEMBER        every read or write of MEMBER fails with the program's own error.
// --disconnect-after N after N calls every object answers that it was cut off
//                      from its clients (as a program does that closed its books).
// --roster FILE        the active sheet is a class list instead: a title in A1
//                      and the names of FILE (UTF-8, one a line) from A2 on.
// --cells-out FILE     the first sheet's cells as one JSON object ({"A2": "张三",
//                      "B2": 95}), written once the program can be found and
//                      again after every write, each time replacing the file whole.
// --reject N CODE      the first N calls are turned away with CODE (hex), as Excel
//                      does while a cell is edited or a dialog is open: 80010001
//                      and 8001010A as the call's result, 800AC472 inside
//                      DISP_E_EXCEPTION.
// --switch-after N     after N calls the teacher clicks the second sheet's tab.
// --other-book-after N after N calls another workbook ("其他.xlsx", with a sheet
//                      of the same name as the first) becomes the active one.
// --reorder-after N    after N calls rows 7 and 8 of the first sheet change
//                      places with all their cells, as a sort does.
// --protect            the sheets are protected: writes fail with 0x800A03EC.
// --text-column C      column C is formatted as text ("@"): a text put there stays
//                      text, even digits; a number put as a number stays a number.
// --close-after N      after N calls the first workbook is closed.
// --slow MS            every call takes MS milliseconds longer.
// --no-books           no workbook is open: ActiveWorkbook is nothing.
// --unregistered       the Application is not registered under its ProgID, as
//                      a second Excel started while one runs is not.
// --book-file PATH     the first workbook is registered in the running object
//                      table under a file moniker of PATH, as Excel and WPS
//                      register every workbook they open from a file.
// The program runs until it is ended.
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Our own class ids, one per ProgID: GetActiveObject finds objects by class.
constexpr GUID kExcelClass = {0x6b1f0c2e, 0x52d4, 0x4c1a, {0x9e, 0x33, 0x1a, 0x7c, 0x5d, 0x2e, 0x90, 0x01}};
constexpr GUID kWpsClass = {0x6b1f0c2e, 0x52d4, 0x4c1a, {0x9e, 0x33, 0x1a, 0x7c, 0x5d, 0x2e, 0x90, 0x02}};

enum Member : DISPID {
  Visible = 1,
  ActiveSheet,
  Worksheets,
  Item,
  Range,
  UsedRange,
  Row,
  Rows,
  Count,
  Value2,
  ActiveWorkbook,
  Workbooks,
  Name,
  Formula,
  HasFormula,
  Locked,
  NumberFormat,
  ProtectContents,
  Application,
  FullName
};
const std::map<std::wstring, DISPID> kMembers = {{L"Visible", Visible},
                                                 {L"ActiveSheet", ActiveSheet},
                                                 {L"Worksheets", Worksheets},
                                                 {L"Item", Item},
                                                 {L"Range", Range},
                                                 {L"UsedRange", UsedRange},
                                                 {L"Row", Row},
                                                 {L"Rows", Rows},
                                                 {L"Count", Count},
                                                 {L"Value2", Value2},
                                                 {L"ActiveWorkbook", ActiveWorkbook},
                                                 {L"Workbooks", Workbooks},
                                                 {L"Name", Name},
                                                 {L"Formula", Formula},
                                                 {L"HasFormula", HasFormula},
                                                 {L"Locked", Locked},
                                                 {L"NumberFormat", NumberFormat},
                                                 {L"ProtectContents", ProtectContents},
                                                 {L"Application", Application},
                                                 {L"FullName", FullName}};

struct Options {
  std::wstring progId;
  std::wstring readyEvent;
  bool invisible = false;
  std::wstring failing;
  std::optional<int> disconnectAfter;
  std::wstring roster;
  std::wstring cellsOut;
  int rejections = 0;
  HRESULT rejectCode = S_OK;
  std::optional<int> switchAfter;
  std::optional<int> otherBookAfter;
  std::optional<int> reorderAfter;
  bool protect = false;
  std::wstring textColumn;
  std::optional<int> closeAfter;
  int slowMs = 0;
  bool noBooks = false;
  bool unregistered = false;
  std::wstring bookFile;
};
Options options;
int calls = 0;
bool cutOff() { return options.disconnectAfter && calls >= *options.disconnectAfter; }
bool reached(const std::optional<int>& after) { return after && calls == *after; }

// One cell value; the sheet keeps copies.
struct Cell {
  VARTYPE type = VT_EMPTY;
  double number = 0;
  std::wstring text;
  SCODE error = 0;
};

struct Sheet {
  std::wstring name;
  std::map<std::wstring, Cell> cells;             // by upper-case address
  std::map<std::wstring, std::wstring> formulas;  // by upper-case address
};
struct Book {
  std::wstring name;
  std::vector<Sheet> sheets;
  bool open = true;
};
// The first workbook is the class's; the second is another the teacher may open.
std::vector<Book> books;
int activeBook = 0;
int activeSheet = 0;

int rowOf(const std::wstring& address) {
  const auto digits = address.find_first_of(L"0123456789");
  return digits == std::wstring::npos ? 0 : _wtoi(address.c_str() + digits);
}

std::wstring columnOf(const std::wstring& address) { return address.substr(0, address.find_first_of(L"0123456789")); }

std::wstring upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(towupper(c));
  return s;
}

Cell number(double v) { return {VT_R8, v, {}, 0}; }
Cell text(const wchar_t* v) { return {VT_BSTR, 0, v, 0}; }

// Column A of the active sheet: a title naming the program, numbers that
// print in exponent notation, an error value, an empty cell, a cell of
// spaces and a name.
void fillSheets(const std::wstring& programTitle) {
  Sheet active{L"Sheet1", {}, {}};
  active.cells[L"A1"] = text(programTitle.c_str());
  active.cells[L"A2"] = number(2000000);
  active.cells[L"A3"] = number(12500000);
  active.cells[L"A4"] = number(95);
  active.cells[L"A5"] = {VT_ERROR, 0, {}, static_cast<SCODE>(0x800A07FA)};  // #N/A
  active.cells[L"A7"] = text(L"   ");
  active.cells[L"A8"] = text(L"张三");
  Sheet scores{L"成绩", {}, {}};
  scores.cells[L"A3"] = text(L"李四");
  scores.cells[L"A4"] = text(L"王五");
  books = {Book{L"成绩.xlsx", {active, scores}, true}, Book{L"其他.xlsx", {Sheet{L"Sheet1", {}, {}}}, true}};
}

// What the teacher does after a number of calls.
void teacherActs() {
  if (reached(options.switchAfter)) activeSheet = 1;
  if (reached(options.otherBookAfter)) {
    activeBook = 1;
    activeSheet = 0;
  }
  if (reached(options.reorderAfter)) {
    auto& cells = books[0].sheets[0].cells;
    std::map<std::wstring, Cell> sorted;
    for (const auto& [address, cell] : cells) {
      const int row = rowOf(address);
      sorted[columnOf(address) + std::to_wstring(row == 7 ? 8 : row == 8 ? 7 : row)] = cell;
    }
    cells = sorted;
  }
  if (reached(options.closeAfter)) {
    books[0].open = false;
    activeBook = 1;
    activeSheet = 0;
  }
}

std::wstring wide(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string utf8(const std::wstring& s) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// A class list: the title in A1, one name a line from A2 on.
bool loadRoster(const std::wstring& file) {
  std::ifstream in(std::filesystem::path(file), std::ios::binary);
  if (!in) return false;
  Sheet& active = books[0].sheets.front();
  active.cells = {{L"A1", text(L"姓名")}};
  int row = 2;
  for (std::string line; std::getline(in, line); ++row) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) active.cells[L"A" + std::to_wstring(row)] = text(wide(line).c_str());
  }
  return true;
}

std::string jsonString(const std::wstring& s) {
  std::string out = "\"";
  for (char c : utf8(s)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string jsonValue(const Cell& c) {
  if (c.type == VT_R8) {
    char number[32];
    std::snprintf(number, sizeof number, "%.17g", c.number);
    return number;
  }
  if (c.type == VT_BSTR) return jsonString(c.text);
  return "null";
}

// Written beside the file and moved over it, so that a reader never sees half.
void writeCells() {
  if (options.cellsOut.empty()) return;
  std::string json = "{";
  for (const auto& [address, cell] : books[0].sheets.front().cells) {
    json += (json.size() > 1 ? ", " : "") + jsonString(address) + ": " + jsonValue(cell);
  }
  json += "}\n";
  const std::wstring partial = options.cellsOut + L".partial";
  {
    std::ofstream out(std::filesystem::path(partial), std::ios::binary | std::ios::trunc);
    out << json;
  }
  MoveFileExW(partial.c_str(), options.cellsOut.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void put(VARIANT* out, const Cell& c) {
  VariantInit(out);
  out->vt = c.type;
  if (c.type == VT_R8) out->dblVal = c.number;
  if (c.type == VT_BSTR) out->bstrVal = SysAllocString(c.text.c_str());
  if (c.type == VT_ERROR) out->scode = c.error;
}

// Text typed into a cell: numbers become numbers; an apostrophe keeps text.
Cell typed(const std::wstring& value) {
  if (!value.empty() && value[0] == L'\'') return text(value.c_str() + 1);
  wchar_t* end = nullptr;
  const double v = std::wcstod(value.c_str(), &end);
  if (!value.empty() && end != nullptr && *end == L'\0') return number(v);
  return text(value.c_str());
}

enum class Kind { App, Books, Book, Sheets, Sheet, Range, Used, Rows };

class Object final : public IDispatch {
 public:
  Object(Kind kind, int book = 0, int sheet = 0, std::wstring address = {})
      : kind_(kind), book_(book), sheet_(sheet), address_(std::move(address)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (cutOff()) return RPC_E_DISCONNECTED;
    if (count != 1) return E_INVALIDARG;
    const auto it = kMembers.find(names[0]);
    if (it == kMembers.end()) return DISP_E_UNKNOWNNAME;
    ids[0] = it->second;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT*) override {
    if (cutOff()) return RPC_E_DISCONNECTED;
    ++calls;
    if (options.slowMs > 0) Sleep(static_cast<DWORD>(options.slowMs));
    teacherActs();
    if (options.rejections > 0) {
      --options.rejections;
      if (options.rejectCode == static_cast<HRESULT>(0x800AC472)) return fail(exception, L"", options.rejectCode);
      return options.rejectCode;
    }
    for (const auto& [name, member] : kMembers) {
      if (member == id && name == options.failing) return fail(exception, name + L" 模拟失败");
    }
    if (!books[book_].open && kind_ != Kind::App && kind_ != Kind::Books) return RPC_E_DISCONNECTED;
    // Arguments come last first; a value to put comes first of all.
    std::vector<std::wstring> args;
    std::wstring value;
    const bool putsNumber = params->cNamedArgs == 1 && params->cArgs > 0 && params->rgvarg[0].vt == VT_R8;
    for (UINT i = params->cArgs; i-- > 0;) {
      VARIANT text;
      VariantInit(&text);
      if (FAILED(VariantChangeType(&text, &params->rgvarg[i], 0, VT_BSTR))) return DISP_E_TYPEMISMATCH;
      std::wstring s(text.bstrVal, SysStringLen(text.bstrVal));
      VariantClear(&text);
      if (i == 0 && params->cNamedArgs == 1) {
        value = s;
      } else {
        args.push_back(s);
      }
    }
    if (flags & DISPATCH_PROPERTYPUT) {
      if (kind_ != Kind::Range || (id != Value2 && id != Formula)) return DISP_E_MEMBERNOTFOUND;
      if (options.protect) {
        return fail(exception, L"您试图更改的单元格或图表位于受保护的工作表中。", static_cast<HRESULT>(0x800A03EC));
      }
      Sheet& sheet = books[book_].sheets[sheet_];
      sheet.formulas.erase(address_);
      if (putsNumber) {
        sheet.cells[address_] = number(params->rgvarg[0].dblVal);
      } else if (value.empty()) {
        sheet.cells.erase(address_);
      } else if (id == Formula && value[0] == L'=') {
        sheet.formulas[address_] = value;
        sheet.cells[address_] = Cell{};
      } else if (columnOf(address_) == options.textColumn && value[0] != L'\'') {
        sheet.cells[address_] = text(value.c_str());  // a text-formatted cell keeps a put text as text
      } else {
        sheet.cells[address_] = typed(value);
      }
      writeCells();
      return S_OK;
    }
    if (result == nullptr) return E_INVALIDARG;
    VariantInit(result);
    return get(id, args, result);
  }

 private:
  HRESULT get(DISPID id, const std::vector<std::wstring>& args, VARIANT* result) {
    const std::wstring arg = args.empty() ? L"" : args[0];
    switch (kind_) {
      case Kind::App:
        if (id == Visible) return boolean(result, !options.invisible);
        if (id == ActiveWorkbook) {
          if (!books[activeBook].open) return object(result, nullptr);  // Excel's Nothing
          return object(result, new Object(Kind::Book, activeBook));
        }
        if (id == Workbooks) return object(result, new Object(Kind::Books));
        if (id == ActiveSheet) return object(result, new Object(Kind::Sheet, activeBook, activeSheet));
        if (id == Worksheets) return object(result, new Object(Kind::Sheets, activeBook));
        break;
      case Kind::Books:
        if (id == Item) {
          for (std::size_t i = 0; i < books.size(); ++i) {
            if (books[i].open && books[i].name == arg)
              return object(result, new Object(Kind::Book, static_cast<int>(i)));
          }
          return DISP_E_BADINDEX;
        }
        break;
      case Kind::Book:
        if (id == Name) return string(result, books[book_].name);
        if (id == FullName) {
          if (book_ == 0 && !options.bookFile.empty()) return string(result, options.bookFile);
          return string(result, L"C:\\quorvel\\" + books[book_].name);
        }
        if (id == Worksheets) return object(result, new Object(Kind::Sheets, book_));
        if (id == Application) return object(result, new Object(Kind::App));
        break;
      case Kind::Sheets:
        if (id == Item) {
          const std::vector<Sheet>& sheets = books[book_].sheets;
          for (std::size_t i = 0; i < sheets.size(); ++i) {
            if (sheets[i].name == arg) return object(result, new Object(Kind::Sheet, book_, static_cast<int>(i)));
          }
          return DISP_E_BADINDEX;
        }
        break;
      case Kind::Sheet:
        if (id == Range) return object(result, new Object(Kind::Range, book_, sheet_, upper(arg)));
        if (id == UsedRange) return object(result, new Object(Kind::Used, book_, sheet_));
        if (id == Name) return string(result, books[book_].sheets[sheet_].name);
        if (id == ProtectContents) return boolean(result, options.protect);
        break;
      case Kind::Range: {
        const Sheet& sheet = books[book_].sheets[sheet_];
        const auto formula = sheet.formulas.find(address_);
        const auto it = sheet.cells.find(address_);
        const Cell cell = it == sheet.cells.end() ? Cell{} : it->second;
        if (id == Value2) {
          put(result, cell);
          return S_OK;
        }
        if (id == HasFormula) return boolean(result, formula != sheet.formulas.end());
        if (id == Formula) {
          if (formula != sheet.formulas.end()) return string(result, formula->second);
          if (cell.type == VT_R8) {
            wchar_t digits[32];
            std::swprintf(digits, 32, L"%.15g", cell.number);
            return string(result, digits);
          }
          return string(result, cell.type == VT_BSTR ? cell.text : L"");
        }
        if (id == Locked) return boolean(result, true);  // Excel's default for every cell
        if (id == NumberFormat) return string(result, columnOf(address_) == options.textColumn ? L"@" : L"General");
        if (id == Row) return integer(result, rowOf(address_));
        break;
      }
      case Kind::Used: {
        if (id == Row) return integer(result, usedRows().first);
        if (id == Rows) return object(result, new Object(Kind::Rows, book_, sheet_));
        break;
      }
      case Kind::Rows:
        if (id == Count) {
          const auto [first, last] = usedRows();
          return integer(result, first == 0 ? 0 : last - first + 1);
        }
        break;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  std::pair<int, int> usedRows() const {
    int first = 0, last = 0;
    for (const auto& [address, cell] : books[book_].sheets[sheet_].cells) {
      const int r = rowOf(address);
      if (first == 0 || r < first) first = r;
      if (r > last) last = r;
    }
    return {first, last};
  }

  static HRESULT boolean(VARIANT* v, bool b) {
    v->vt = VT_BOOL;
    v->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  static HRESULT string(VARIANT* v, const std::wstring& s) {
    v->vt = VT_BSTR;
    v->bstrVal = SysAllocString(s.c_str());
    return S_OK;
  }
  static HRESULT integer(VARIANT* v, int i) {
    v->vt = VT_I4;
    v->lVal = i;
    return S_OK;
  }
  static HRESULT object(VARIANT* v, Object* o) {
    v->vt = VT_DISPATCH;
    v->pdispVal = o;  // born with one reference, which the caller owns
    return S_OK;
  }
  // The program's own error, as Excel reports it: inside DISP_E_EXCEPTION.
  static HRESULT fail(EXCEPINFO* exception, const std::wstring& description, HRESULT code = E_FAIL) {
    if (exception != nullptr) {
      *exception = EXCEPINFO{};
      exception->scode = code;
      exception->bstrSource = SysAllocString(options.progId.c_str());
      exception->bstrDescription = SysAllocString(description.c_str());
    }
    return DISP_E_EXCEPTION;
  }

  ULONG refs_ = 1;
  Kind kind_;
  int book_;
  int sheet_;
  std::wstring address_;
};

bool registerProgId(const std::wstring& progId, const GUID& clsid) {
  wchar_t text[64];
  StringFromGUID2(clsid, text, 64);
  const std::wstring key = L"Software\\Classes\\" + progId + L"\\CLSID";
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  const LONG rc = RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                 static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  return rc == ERROR_SUCCESS;
}

// The first workbook in the running object table, under a moniker of its file.
bool registerBook(const std::wstring& path) {
  IRunningObjectTable* table = nullptr;
  if (FAILED(GetRunningObjectTable(0, &table))) return false;
  IMoniker* moniker = nullptr;
  DWORD cookie = 0;
  Object* book = new Object(Kind::Book, 0);
  const bool registered = SUCCEEDED(CreateFileMoniker(path.c_str(), &moniker)) &&
                          SUCCEEDED(table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, book, moniker, &cookie));
  book->Release();  // the table holds its own reference
  if (moniker != nullptr) moniker->Release();
  table->Release();
  return registered;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == L"--progid" && hasValue)
      options.progId = argv[++i];
    else if (a == L"--ready" && hasValue)
      options.readyEvent = argv[++i];
    else if (a == L"--invisible")
      options.invisible = true;
    else if (a == L"--fail" && hasValue)
      options.failing = argv[++i];
    else if (a == L"--disconnect-after" && hasValue)
      options.disconnectAfter = _wtoi(argv[++i]);
    else if (a == L"--roster" && hasValue)
      options.roster = argv[++i];
    else if (a == L"--cells-out" && hasValue)
      options.cellsOut = argv[++i];
    else if (a == L"--reject" && i + 2 < argc) {
      options.rejections = _wtoi(argv[++i]);
      options.rejectCode = static_cast<HRESULT>(std::wcstoul(argv[++i], nullptr, 16));
    } else if (a == L"--switch-after" && hasValue)
      options.switchAfter = _wtoi(argv[++i]);
    else if (a == L"--other-book-after" && hasValue)
      options.otherBookAfter = _wtoi(argv[++i]);
    else if (a == L"--reorder-after" && hasValue)
      options.reorderAfter = _wtoi(argv[++i]);
    else if (a == L"--protect")
      options.protect = true;
    else if (a == L"--text-column" && hasValue)
      options.textColumn = argv[++i];
    else if (a == L"--close-after" && hasValue)
      options.closeAfter = _wtoi(argv[++i]);
    else if (a == L"--slow" && hasValue)
      options.slowMs = _wtoi(argv[++i]);
    else if (a == L"--no-books")
      options.noBooks = true;
    else if (a == L"--unregistered")
      options.unregistered = true;
    else if (a == L"--book-file" && hasValue)
      options.bookFile = argv[++i];
    else
      return 2;
  }
  const bool excel = options.progId == L"Excel.Application";
  if (!excel && options.progId != L"KET.Application") return 2;
  const GUID& clsid = excel ? kExcelClass : kWpsClass;
  fillSheets(excel ? L"Excel 成绩表" : L"WPS 成绩表");
  if (!options.roster.empty() && !loadRoster(options.roster)) return 6;
  if (options.noBooks) {
    for (Book& book : books) book.open = false;
  }

  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
  if (!registerProgId(options.progId, clsid)) return 4;
  Object* app = new Object(Kind::App);
  DWORD cookie = 0;
  if (!options.unregistered && FAILED(RegisterActiveObject(app, clsid, ACTIVEOBJECT_STRONG, &cookie))) return 5;
  if (!options.bookFile.empty() && !registerBook(options.bookFile)) return 7;
  if (!options.readyEvent.empty()) {
    if (HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, options.readyEvent.c_str())) {
      SetEvent(ready);
      CloseHandle(ready);
    }
  }
  writeCells();
  // Calls from clients arrive as window messages of this apartment.
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
