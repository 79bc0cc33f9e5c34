/*
 * Attaches to a LibreOffice that the current user already has running and answers Excel-style
 * member names such as Range and Value2 with UNO calls on its Calc documents. The attach finds the
 * process in /proc, runs soffice a second time so that the instance listens on a pipe named for
 * this process, then connects and hands out an application object. Reading members leads from
 * there to books, sheets and ranges, each new object sharing the connection of the one it came
 * from. Reads and writes pass through one guard in the base class, which turns UNO exceptions into
 * error results, so the overrides below it may throw them.
 */
#include "platform/automation/libreoffice_linux.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <type_traits>

#include <com/sun/star/awt/XWindow2.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/NoSuchElementException.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XTitle.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/FormulaResult.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetCellRange.hpp>
#include <com/sun/star/sheet/XSheetOperation.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/util/CellProtection.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <com/sun/star/util/XProtectable.hpp>

#include "platform/automation/libreoffice_uno.h"
#include "platform/os/child_process.h"

namespace quorvel::automation {

namespace {

namespace css = com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using uno::ustr;
using uno::utf8;

constexpr std::string_view kProgram = "LibreOffice";
// Used both ways: to read the profile off a running instance's command line and to pass that same
// profile to our own invocation.
constexpr std::string_view kProfileArg = "-env:UserInstallation=";

// ---- finding the running instance ---------------------------------------

struct RunningOffice {
  // Directory of the running binary, so that the second invocation uses the soffice of the same
  // installation.
  std::filesystem::path programDir;
  std::optional<std::string> userInstallation;  // none: the default profile
};

// Reads to the end of the stream without asking for a size, because files in /proc report a size
// of zero. A file that can't be opened gives an empty string, which is how a process that ends
// during the scan shows up.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True when the process is alive (a process that has ended but was not yet
// reaped by its parent still shows in /proc).
bool isAlive(const std::filesystem::path& proc) {
  const std::string stat = readFile(proc / "stat");
  // The command name stands in parentheses and may itself hold spaces or a ')', so the state
  // letter is found from the last one: in "812 (soffice.bin) S 1" it is two characters further on,
  // the S.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

// The LibreOffice of this user that runs with the wanted profile (any, when
// `wantedProfile` is empty). Never starts one: asking for a connection when
// none runs would open a new LibreOffice with its start window.
std::optional<RunningOffice> findRunningOffice(const std::string& wantedProfile) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Process directories are the ones with purely numeric names; /proc holds much else.
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
    std::string comm = readFile(entry.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    // soffice is only the launcher; the process that holds the documents is soffice.bin.
    if (comm != "soffice.bin" || !isAlive(entry.path())) continue;

    RunningOffice office;
    const std::string cmdline = readFile(entry.path() / "cmdline");
    // The arguments are separated by NUL bytes. When the last one has no terminator, find gives
    // npos and min cuts it at the end of the data. Should the profile argument occur twice, the
    // later one wins.
    for (std::size_t pos = 0; pos < cmdline.size();) {
      const std::size_t end = std::min(cmdline.find('\0', pos), cmdline.size());
      const std::string_view arg(cmdline.data() + pos, end - pos);
      if (arg.starts_with(kProfileArg)) office.userInstallation = std::string(arg.substr(kProfileArg.size()));
      pos = end + 1;
    }
    // An instance on the default profile holds no value here and so never equals a wanted profile.
    // The comparison is plain text: the wanted URL must be spelt as it was on the command line.
    if (!wantedProfile.empty() && office.userInstallation != wantedProfile) continue;
    // The link can't be read once the process has ended; the scan then goes on to the next
    // candidate.
    const std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (ec) continue;
    office.programDir = exe.parent_path();
    return office;
  }
  return std::nullopt;
}

// ---- our private connection ----------------------------------------------

// The pipe on which the instance accepts this process's connections. Random,
// so that no one can squat it in advance.
const std::string& pipeName() {
  // Made once per process, so a later attach looks for the same pipe and can reuse it. With pid
  // 4312 and the random value 0x1a2b the name is quorvel_4312_00001a2b.
  static const std::string name = [] {
    std::random_device random;
    return fmt::format("quorvel_{}_{:08x}", ::getpid(), random());
  }();
  return name;
}

// The path may hold nothing, a socket owned by this user, or anything else; only the second is
// ever connected to.
enum class PipeState { missing, ours, foreign };

// LibreOffice's pipes live in /tmp whatever TMPDIR says.
PipeState pipeState() {
  const std::string path = fmt::format("/tmp/OSL_PIPE_{}_{}", ::getuid(), pipeName());
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at this path counts as foreign even if it
  // leads to a socket of ours. An lstat that fails for whatever reason counts as missing.
  if (::lstat(path.c_str(), &st) != 0) return PipeState::missing;
  return S_ISSOCK(st.st_mode) && st.st_uid == ::getuid() ? PipeState::ours : PipeState::foreign;
}

// A second invocation of soffice forwards its arguments to the running
// instance and exits; ours asks it to accept UNO connections on our pipe.
Status askToAccept(const RunningOffice& office, std::chrono::milliseconds timeout) {
  const std::string program = (office.programDir / "soffice").string();
  std::vector<std::string> args;
  // soffice forwards its arguments only to the instance that uses the same profile. Without this
  // argument an instance on another profile would not be reached, and a new one would start
  // instead.
  if (office.userInstallation) args.push_back(std::string(kProfileArg) + *office.userInstallation);
  // The object name at the end must match the one that uno::connect asks the bridge for.
  args.push_back(fmt::format("--accept=pipe,name={};urp;StarOffice.ComponentContext", pipeName()));
  Result<int> started = os::startDetached(program, args, office.programDir);
  if (!started) return std::unexpected(Error::wrap(started.error(), "无法启动 {}", program));
  const pid_t pid = *started;

  // It normally ends within a fraction of a second, but has been seen to hang
  // while the instance restarts itself.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child still runs; its pid or -1 ends the loop. The
  // exit status is not looked at: success here means only that the invocation has ended, and the
  // caller learns from the pipe whether the instance accepts.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // SIGKILL can't be caught or ignored, so the blocking waitpid after it returns soon and leaves
    // no zombie behind.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return failf("{} 在 {} 毫秒内没有响应", program, timeout.count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

// ---- the objects -----------------------------------------------------------

// Number formats of one document, to tell truth values from other numbers
// and text-formatted cells.
class Formats {
 public:
  explicit Formats(const Reference<css::util::XNumberFormatsSupplier>& supplier) : supplier_(supplier) {}

  // A format's type is a set of bits, since a user-defined format carries a further flag, hence
  // the mask and not a comparison.
  bool isLogical(sal_Int32 key) { return (type(key) & css::util::NumberFormat::LOGICAL) != 0; }
  bool isText(sal_Int32 key) { return (type(key) & css::util::NumberFormat::TEXT) != 0; }

 private:
  // Each lookup in the document crosses to the other process, so the type is kept per key, and the
  // format collection is fetched on the first miss. If the property holds no fitting value, the
  // type stays 0 and the format is neither logical nor text.
  sal_Int16 type(sal_Int32 key) {
    if (auto hit = types_.find(key); hit != types_.end()) return hit->second;
    if (!formats_.is()) formats_ = supplier_->getNumberFormats();
    sal_Int16 type = 0;
    formats_->getByKey(key)->getPropertyValue(ustr("Type")) >>= type;
    types_.emplace(key, type);
    return type;
  }

  Reference<css::util::XNumberFormatsSupplier> supplier_;
  Reference<css::util::XNumberFormats> formats_;
  std::map<sal_Int32, sal_Int16> types_;
};

// Base of the objects handed out. The public calls are final, so a subclass can supply only read,
// write and writeNumber, which therefore run inside guarded. A subclass that overrides no write
// refuses every member as unknown.
class UnoObject : public Dispatch {
 public:
  explicit UnoObject(std::shared_ptr<uno::Connection> connection) : connection_(std::move(connection)) {}

  Result<Variant> get(std::string_view name, Args args) final {
    return guarded([&] { return read(name, args); });
  }

  Status put(std::string_view name, Args args, std::string_view value) final {
    return guarded([&] { return write(name, args, value); });
  }

  Status putNumber(std::string_view name, Args args, double value) final {
    return guarded([&] { return writeNumber(name, args, value); });
  }

 protected:
  // The object deletes itself, so it must come from new, as make and LibreOfficeAutomation::app
  // see to, and must not be touched afterwards.
  void release() noexcept override { delete this; }
  virtual Result<Variant> read(std::string_view name, Args args) = 0;
  virtual Status write(std::string_view name, Args, std::string_view) { return unknown(name); }
  virtual Status writeNumber(std::string_view name, Args, double) { return unknown(name); }

  static std::unexpected<Error> unknown(std::string_view member) {
    return std::unexpected(Error(fmt::format("不支持的成员 {}", member)));
  }

  // Passes on this object's connection, so the new object stays usable after the one it was read
  // from is released.
  template <typename T, typename... A>
  Variant make(A&&... a) {
    return DispatchPtr(new T(connection_, std::forward<A>(a)...));
  }

  // uno::connect keeps only a weak pointer, so these objects hold the connection up; when the last
  // of them goes, its destructor disposes the bridge.
  std::shared_ptr<uno::Connection> connection_;

 private:
  // Runs `call` across the bridge: a bridge that is gone, or an exception the
  // office throws, comes back as the call's error.
  template <typename Call>
  std::invoke_result_t<Call> guarded(Call call) {
    // The flag is raised by a listener on the bridge and can change during the call as well, which
    // is why the handlers below also deal with a lost connection.
    if (connection_->gone->load()) return std::unexpected(uno::lostConnection("bridge disposed"));
    // DisposedException derives from Exception, so its handler has to come first. For other
    // exceptions errorOf looks at the flag again and reports a lost connection if the bridge went
    // down in the meantime.
    try {
      return call();
    } catch (const css::lang::DisposedException& e) {
      return std::unexpected(uno::lostConnection(utf8(e.Message)));
    } catch (const css::uno::Exception& e) {
      return std::unexpected(uno::errorOf(e, *connection_));
    }
  }
};

// Carries a count taken when Rows was read; it does not follow later changes to the document.
class RowsObject final : public UnoObject {
 public:
  RowsObject(std::shared_ptr<uno::Connection> c, sal_Int32 count) : UnoObject(std::move(c)), count_(count) {}
  Result<Variant> read(std::string_view name, Args) override {
    if (name == "Count") return Variant{std::int64_t{count_}};
    return unknown(name);
  }

 private:
  sal_Int32 count_;
};

// An object over one part of a spreadsheet document, `Part` being its
// interface, with the document's number formats for the cells below it.
template <typename Part>
class PartObject : public UnoObject {
 public:
  PartObject(std::shared_ptr<uno::Connection> c, const Reference<Part>& part, std::shared_ptr<Formats> formats)
      : UnoObject(std::move(c)), part_(part), formats_(std::move(formats)) {}

 protected:
  // A proxy for an object in the other process: each call on it crosses the bridge and may throw.
  const Reference<Part> part_;
  const std::shared_ptr<Formats> formats_;
};

// A range here is one cell.
class RangeObject final : public PartObject<css::table::XCellRange> {
 public:
  using PartObject::PartObject;

  Result<Variant> read(std::string_view name, Args) override {
    // UNO counts rows from 0 and Excel from 1, so a StartRow of 4 is reported as 5.
    if (name == "Row") return Variant{std::int64_t{address().StartRow} + 1};
    if (name == "Rows") {
      const css::table::CellRangeAddress a = address();
      // Both ends are inclusive: rows 0 to 9 make 9 - 0 + 1 = 10.
      return make<RowsObject>(a.EndRow - a.StartRow + 1);
    }
    // UsedRange can yield a larger range; the members below then speak for its top left cell.
    const Reference<css::table::XCell> cell = part_->getCellByPosition(0, 0);
    if (name == "Value2") return value(cell);
    if (name == "HasFormula") return Variant{cell->getType() == css::table::CellContentType_FORMULA};
    // A cell without a formula gives its content as text here, so HasFormula is needed to tell the
    // two apart.
    if (name == "Formula") return Variant{utf8(cell->getFormula())};
    // The cell's own flag, whether or not the sheet is protected now.
    if (name == "Locked") return Variant{isLockedCell(cell)};
    // Only text formats are told apart. Dates, percentages and all other formats answer "General"
    // too, so this is not the cell's real format code.
    if (name == "NumberFormat") return Variant{std::string(formats_->isText(numberFormat(cell)) ? "@" : "General")};
    return unknown(name);
  }

  // Value2 takes the text as if typed, so "95" becomes the number 95 and "✔️"
  // stays text; Formula keeps a formula as well. An apostrophe in front keeps
  // the rest as text, as in Excel. A locked cell of a protected sheet is
  // refused, as Excel refuses it: Calc's interface itself would write straight
  // through the protection.
  Status write(std::string_view name, Args, std::string_view text) override {
    if (name != "Value2" && name != "Formula") return unknown(name);
    const Reference<css::table::XCell> cell = part_->getCellByPosition(0, 0);
    if (Status writable = checkWritable(cell); !writable) return writable;
    // Empty text clears the content. The flags leave out formatting and annotations, which stay.
    if (text.empty()) {
      Reference<css::sheet::XSheetOperation>(part_, UNO_QUERY_THROW)
          ->clearContents(css::sheet::CellFlags::VALUE | css::sheet::CellFlags::DATETIME |
                          css::sheet::CellFlags::STRING | css::sheet::CellFlags::FORMULA);
    } else if (text.starts_with('\'')) {
      // setString stores the text without interpreting it: '007 is kept as the text 007, not the
      // number 7. Only the first apostrophe is dropped.
      Reference<css::text::XTextRange>(cell, UNO_QUERY_THROW)->setString(ustr(text.substr(1)));
    } else {
      cell->setFormula(ustr(text));
    }
    return {};
  }

  // A number stays a number, whatever the cell's format does to typed input.
  Status writeNumber(std::string_view name, Args, double value) override {
    if (name != "Value2") return unknown(name);
    const Reference<css::table::XCell> cell = part_->getCellByPosition(0, 0);
    if (Status writable = checkWritable(cell); !writable) return writable;
    cell->setValue(value);
    return {};
  }

 private:
  // Cells are locked by default, and the lock takes effect only under sheet protection, so a write
  // is refused only when both hold.
  Status checkWritable(const Reference<css::table::XCell>& cell) {
    if (isProtectedSheet() && isLockedCell(cell))
      return std::unexpected(Error("工作表受保护，单元格已锁定", kExcelRefused));
    return {};
  }

  bool isProtectedSheet() {
    // Queried without throwing: a range that can't name its sheet, or a sheet that offers no
    // protection interface, counts as unprotected.
    Reference<css::sheet::XSheetCellRange> inSheet(part_, UNO_QUERY);
    if (!inSheet.is()) return false;
    Reference<css::util::XProtectable> sheet(inSheet->getSpreadsheet(), UNO_QUERY);
    return sheet.is() && sheet->isProtected();
  }

  static bool isLockedCell(const Reference<css::table::XCell>& cell) {
    css::util::CellProtection protection;
    Reference<css::beans::XPropertySet>(cell, UNO_QUERY_THROW)->getPropertyValue(ustr("CellProtection")) >>= protection;
    return protection.IsLocked;
  }

  // The key has meaning only within the cell's own document, so it may be looked up only in that
  // document's Formats.
  static sal_Int32 numberFormat(const Reference<css::table::XCell>& cell) {
    sal_Int32 key = 0;
    Reference<css::beans::XPropertySet>(cell, UNO_QUERY_THROW)->getPropertyValue(ustr("NumberFormat")) >>= key;
    return key;
  }

  css::table::CellRangeAddress address() {
    return Reference<css::sheet::XCellRangeAddressable>(part_, UNO_QUERY_THROW)->getRangeAddress();
  }

  // Turns the cell's content into the matching kind of Variant: a number or truth value, text, an
  // error, or Empty for a blank cell. A formula gives its result, not its source.
  Variant value(const Reference<css::table::XCell>& cell) {
    switch (cell->getType()) {
      case css::table::CellContentType_VALUE: return number(cell);
      case css::table::CellContentType_TEXT: return text(cell);
      case css::table::CellContentType_FORMULA: {
        // Asked before the result type, so that a failed formula such as =1/0 yields Calc's error
        // code and not a number or text.
        if (const sal_Int32 error = cell->getError(); error != 0) return ErrorValue{error};
        // Stays 0 when the property can't be read; that matches neither kind of result and ends as
        // an error value without a code.
        sal_Int32 type = 0;
        Reference<css::beans::XPropertySet>(cell, UNO_QUERY_THROW)->getPropertyValue(ustr("FormulaResultType2")) >>=
            type;
        if (type == css::sheet::FormulaResult::STRING) return text(cell);
        if (type == css::sheet::FormulaResult::VALUE) return number(cell);
        return ErrorValue{};
      }
      default: return Empty{};
    }
  }

  Variant number(const Reference<css::table::XCell>& cell) {
    const double v = cell->getValue();
    // Calc stores TRUE and FALSE as the numbers 1 and 0, and only the format tells them apart: 1
    // in a logical format comes back as true, in a general one as 1.0.
    if (formats_->isLogical(numberFormat(cell))) return v != 0;
    return v;
  }

  static Variant text(const Reference<css::table::XCell>& cell) {
    return utf8(Reference<css::text::XTextRange>(cell, UNO_QUERY_THROW)->getString());
  }
};

class SheetObject final : public PartObject<css::sheet::XSpreadsheet> {
 public:
  using PartObject::PartObject;

  Result<Variant> read(std::string_view name, Args args) override {
    if (name == "Range" && args.size() == 1) {
      Reference<css::table::XCellRange> range(part_, UNO_QUERY_THROW);
      return make<RangeObject>(range->getCellRangeByName(ustr(args[0])), formats_);
    }
    if (name == "UsedRange") {
      // The first move collapses the cursor to the start of the used area, and the second, passed
      // true, stretches it to the end. For data in B2:D9 it stands on B2 and then covers B2:D9.
      // Without the true only the last cell would be left.
      Reference<css::sheet::XSheetCellCursor> cursor = part_->createCursor();
      Reference<css::sheet::XUsedAreaCursor> used(cursor, UNO_QUERY_THROW);
      used->gotoStartOfUsedArea(false);
      used->gotoEndOfUsedArea(true);
      return make<RangeObject>(Reference<css::table::XCellRange>(cursor, UNO_QUERY_THROW), formats_);
    }
    if (name == "Name") return Variant{utf8(Reference<css::container::XNamed>(part_, UNO_QUERY_THROW)->getName())};
    if (name == "ProtectContents") {
      // sal_Bool is an integer type in client code; the comparison makes it a bool, so the Variant
      // holds a truth value.
      return Variant{Reference<css::util::XProtectable>(part_, UNO_QUERY_THROW)->isProtected() != 0};
    }
    return unknown(name);
  }
};

class SheetsObject final : public PartObject<css::sheet::XSpreadsheets> {
 public:
  using PartObject::PartObject;

  Result<Variant> read(std::string_view name, Args args) override {
    if (name != "Item" || args.size() != 1) return unknown(name);
    // Caught here, before guarded sees it, so that a missing sheet carries kBadIndex instead of a
    // general error. The argument is always taken as a name: "1" looks for a sheet called 1, not
    // for the first sheet.
    try {
      Reference<css::sheet::XSpreadsheet> sheet(part_->getByName(ustr(args[0])), UNO_QUERY_THROW);
      return make<SheetObject>(sheet, formats_);
    } catch (const css::container::NoSuchElementException&) {
      return std::unexpected(Error(fmt::format("没有名为 {} 的工作表", args[0]), kBadIndex));
    }
  }
};

// A spreadsheet document's name as the user sees it in the window's title.
std::string documentName(const Reference<css::sheet::XSpreadsheetDocument>& doc) {
  Reference<css::frame::XTitle> title(doc, UNO_QUERY);
  return title.is() ? utf8(title->getTitle()) : std::string();
}

// The document's file (an address), or its name when it was never saved:
// two documents of one name are told apart by it.
std::string documentFile(const Reference<css::sheet::XSpreadsheetDocument>& doc) {
  Reference<css::frame::XModel> model(doc, UNO_QUERY);
  const std::string url = model.is() ? utf8(model->getURL()) : std::string();
  return url.empty() ? documentName(doc) : url;
}

// Makes a fresh cache on each call. Format keys belong to one document, so a cache must not serve
// two.
std::shared_ptr<Formats> formatsOf(const Reference<css::sheet::XSpreadsheetDocument>& doc) {
  return std::make_shared<Formats>(Reference<css::util::XNumberFormatsSupplier>(doc, UNO_QUERY_THROW));
}

// Stays with the document it was made for, even when another one comes to the front; AppObject
// looks the document up anew on each read.
class BookObject final : public UnoObject {
 public:
  BookObject(std::shared_ptr<uno::Connection> c, const Reference<css::sheet::XSpreadsheetDocument>& doc)
      : UnoObject(std::move(c)), doc_(doc) {}

  Result<Variant> read(std::string_view name, Args) override {
    if (name == "Name") return Variant{documentName(doc_)};
    if (name == "FullName") return Variant{documentFile(doc_)};
    if (name == "Worksheets") return make<SheetsObject>(doc_->getSheets(), formatsOf(doc_));
    return unknown(name);
  }

 private:
  Reference<css::sheet::XSpreadsheetDocument> doc_;
};

// The open spreadsheet documents, by name or by file: unlike Excel, Calc
// opens two files of one name side by side.
class BooksObject final : public UnoObject {
 public:
  using UnoObject::UnoObject;

  Result<Variant> read(std::string_view name, Args args) override {
    if (name != "Item" || args.size() != 1) return unknown(name);
    Reference<css::container::XEnumeration> all = connection_->desktop->getComponents()->createEnumeration();
    while (all->hasMoreElements()) {
      // The components include text documents and other kinds; for those the query gives an empty
      // reference and they are passed over.
      Reference<css::sheet::XSpreadsheetDocument> doc(all->nextElement(), UNO_QUERY);
      // The first match in the enumeration wins. Where two documents share a title, passing what
      // FullName returned picks the right one.
      if (doc.is() && (documentName(doc) == args[0] || documentFile(doc) == args[0])) return make<BookObject>(doc);
    }
    return std::unexpected(Error(fmt::format("没有名为 {} 的表格文件", args[0]), kBadIndex));
  }
};

// The application: whichever spreadsheet document is current when asked,
// as Excel's application answers for its active workbook.
class AppObject final : public UnoObject {
 public:
  using UnoObject::UnoObject;

  Result<Variant> read(std::string_view name, Args) override {
    // Answered before any document is required: with no spreadsheet open the result is false, not
    // an error.
    if (name == "Visible") return Variant{isVisible()};
    if (name == "Workbooks") return make<BooksObject>();
    // Checked before the document is looked up, so an unknown member is reported as such even when
    // no spreadsheet is open.
    if (name != "ActiveSheet" && name != "Worksheets" && name != "ActiveWorkbook") return unknown(name);
    Reference<css::sheet::XSpreadsheetDocument> doc = document();
    // The teacher closed the sheet: like a vanished program, the next command
    // attaches again and reports what it finds.
    if (!doc.is()) return std::unexpected(Error("LibreOffice 中没有打开的表格", kObjectNotConnected));
    if (name == "ActiveWorkbook") return make<BookObject>(doc);
    if (name == "Worksheets") return make<SheetsObject>(doc->getSheets(), formatsOf(doc));
    // The active sheet belongs to the view, not to the document, so it is reached through the
    // model's current controller. A document without a spreadsheet view makes the query throw,
    // which get returns as an error.
    Reference<css::frame::XModel> model(doc, UNO_QUERY_THROW);
    Reference<css::sheet::XSpreadsheetView> view(model->getCurrentController(), UNO_QUERY_THROW);
    return make<SheetObject>(view->getActiveSheet(), formatsOf(doc));
  }

 private:
  // The current component when it is a spreadsheet; otherwise (a dialog has
  // the focus, another kind of document is in front) the first open spreadsheet.
  Reference<css::sheet::XSpreadsheetDocument> document() {
    Reference<css::sheet::XSpreadsheetDocument> current(connection_->desktop->getCurrentComponent(), UNO_QUERY);
    if (current.is()) return current;
    Reference<css::container::XEnumeration> all = connection_->desktop->getComponents()->createEnumeration();
    while (all->hasMoreElements()) {
      Reference<css::sheet::XSpreadsheetDocument> doc(all->nextElement(), UNO_QUERY);
      if (doc.is()) return doc;
    }
    // An empty reference means that no spreadsheet is open; both callers test for it.
    return {};
  }

  // Follows the chain from document to controller, frame and window. Any link can be absent, for a
  // document without a window for instance, and each gap means not visible.
  bool isVisible() {
    Reference<css::frame::XModel> model(document(), UNO_QUERY);
    if (!model.is()) return false;
    Reference<css::frame::XController> controller = model->getCurrentController();
    if (!controller.is()) return false;
    Reference<css::frame::XFrame> frame = controller->getFrame();
    if (!frame.is()) return false;
    Reference<css::awt::XWindow2> window(frame->getContainerWindow(), UNO_QUERY);
    return window.is() && window->isVisible();
  }
};

class LibreOfficeAutomation final : public Automation {
 public:
  explicit LibreOfficeAutomation(LibreOfficeOptions options) : options_(std::move(options)) {}

  Status initThread() override { return {}; }
  void uninitThread() noexcept override {}
  std::vector<std::string> programs() const override { return {std::string(kProgram)}; }

  // A null pointer without an error means that the program is not ours or that no matching
  // instance runs. An error means that one was found but could not be attached to.
  Result<DispatchPtr> getActiveObject(std::string_view program) override {
    if (program != kProgram) return DispatchPtr{};
    const std::optional<RunningOffice> office = findRunningOffice(options_.userInstallation);
    if (!office) return DispatchPtr{};
    // An earlier attach of this process may have left the instance accepting.
    if (pipeState() == PipeState::ours) {
      // A failure here is not reported: a socket can remain after its instance has ended, so the
      // code goes on to ask the running one.
      if (Result<std::shared_ptr<uno::Connection>> c = uno::connect(pipeName())) return app(*c);
    }
    // Set before the invocation, whose time therefore counts: with five seconds allowed and 0.3
    // spent in askToAccept, 4.7 are left for the pipe.
    const auto deadline = std::chrono::steady_clock::now() + options_.acceptTimeout;
    if (Status asked = askToAccept(*office, options_.acceptTimeout); !asked) return propagate(asked);
    // Returned if the pipe never appears; a failed connection attempt replaces it with its own,
    // more telling error.
    Error last("LibreOffice 没有接受连接");
    // The invocation may end before the instance has opened the pipe, and a first connection may
    // fail, so both are tried again every 50 milliseconds until the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
      switch (pipeState()) {
        // Waiting would not turn this into our socket, so the attach ends at once and nothing is
        // connected to.
        case PipeState::foreign: return fail("LibreOffice 连接管道不属于当前用户");
        case PipeState::ours: {
          Result<std::shared_ptr<uno::Connection>> c = uno::connect(pipeName());
          if (c) return app(*c);
          last = c.error();
          break;
        }
        case PipeState::missing: break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::unexpected(last);
  }

 private:
  static DispatchPtr app(std::shared_ptr<uno::Connection> c) { return DispatchPtr(new AppObject(std::move(c))); }

  LibreOfficeOptions options_;
};

}  // namespace

std::unique_ptr<Automation> newLibreOfficeAutomation(LibreOfficeOptions options) {
  return std::make_unique<LibreOfficeAutomation>(std::move(options));
}

// Default options: any instance of this user, with the default time limit for accepting.
std::unique_ptr<Automation> newPlatformAutomation() { return newLibreOfficeAutomation({}); }

// A name for display. getActiveObject matches kProgram, "LibreOffice", and would not accept this
// one.
std::string_view platformSpreadsheetName() { return "LibreOffice Calc"; }

}  // namespace quorvel::automation
