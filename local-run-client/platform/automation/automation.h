#pragma once
// The spreadsheet program's object model as this program sees it: objects
// whose named properties are read or written with text arguments and give a
// variant back. Excel and WPS offer exactly this through IDispatch; on Linux
// LibreOffice Calc is presented in the same shape.
//
// Every object belongs to the thread that obtained it (the worker thread) and
// is released through `release()` when its last owner lets go of it.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/error.h"

namespace quorvel::automation {

class Dispatch;

struct DispatchRelease {
  void operator()(Dispatch* d) const noexcept;
};
using DispatchPtr = std::unique_ptr<Dispatch, DispatchRelease>;

struct Empty {
  bool operator==(const Empty&) const = default;
};
struct Null {
  bool operator==(const Null&) const = default;
};
// A cell error such as #N/A, with the program's own code.
struct ErrorValue {
  std::int32_t code = 0;
  bool operator==(const ErrorValue&) const = default;
};
// A money amount in ten-thousandths.
struct Currency {
  std::int64_t scaled = 0;
  bool operator==(const Currency&) const = default;
};
// A 96-bit decimal: (hi:lo) / 10^scale, negated when `negative`.
struct Decimal {
  std::uint8_t scale = 0;
  bool negative = false;
  std::uint32_t hi = 0;
  std::uint64_t lo = 0;
  bool operator==(const Decimal&) const = default;
};

using Variant =
    std::variant<Empty, Null, bool, std::int64_t, double, std::string, ErrorValue, Currency, Decimal, DispatchPtr>;

using Args = std::span<const std::string>;

// Status codes that mean the program behind an object has gone (as COM words
// them; other backends give the same codes for the same situation).
inline constexpr std::int32_t kRpcDisconnected = static_cast<std::int32_t>(0x80010108u);
inline constexpr std::int32_t kObjectNotConnected = static_cast<std::int32_t>(0x800401FDu);
// A program that was ended (or crashed) answers no call: the RPC server is
// unavailable, or it died during the call.
inline constexpr std::int32_t kRpcServerUnavailable = static_cast<std::int32_t>(0x800706BAu);
inline constexpr std::int32_t kRpcServerDied = static_cast<std::int32_t>(0x80010007u);
inline constexpr std::int32_t kRpcServerDiedDne = static_cast<std::int32_t>(0x80010012u);
// The program is busy (a cell being edited, a dialog open) and turns the call
// away; the same call may succeed a moment later.
inline constexpr std::int32_t kRpcCallRejected = static_cast<std::int32_t>(0x80010001u);
inline constexpr std::int32_t kRpcRetryLater = static_cast<std::int32_t>(0x8001010Au);
inline constexpr std::int32_t kVbaIgnore = static_cast<std::int32_t>(0x800AC472u);
// A collection has no member of that name (a closed workbook, a removed sheet).
inline constexpr std::int32_t kBadIndex = static_cast<std::int32_t>(0x8002000Bu);
// The program refused the operation itself (a protected sheet, a bad address).
inline constexpr std::int32_t kExcelRefused = static_cast<std::int32_t>(0x800A03ECu);

class Dispatch {
 public:
  // Reads property `name`, indexed by `args` where the property takes any.
  virtual Result<Variant> get(std::string_view name, Args args) = 0;
  // Writes property `name` (indexed by `args`) with a text value.
  virtual Status put(std::string_view name, Args args, std::string_view value) = 0;
  // Writes property `name` with a number: the cell keeps a number even where
  // its format would turn the same text, typed, into text.
  virtual Status putNumber(std::string_view name, Args args, double value) = 0;

 protected:
  // Owners never delete an object; they release it (DispatchPtr does).
  virtual ~Dispatch() = default;
  virtual void release() noexcept = 0;
  friend struct DispatchRelease;
};

inline void DispatchRelease::operator()(Dispatch* d) const noexcept { d->release(); }

// One spreadsheet program that may be running, as the attach looks for it.
// Created on the worker thread and used only there.
class Automation {
 public:
  virtual ~Automation() = default;

  // Prepares the calling thread for automation calls (the COM apartment).
  virtual Status initThread() = 0;
  virtual void uninitThread() noexcept = 0;

  // The programs to try, in order, by the name the messages use ("Excel").
  virtual std::vector<std::string> programs() const = 0;

  // The running program's application object; a null pointer when `program`
  // is not running; an error when it runs but cannot be reached.
  virtual Result<DispatchPtr> getActiveObject(std::string_view program) = 0;

  // The documents registered as running under their files, whichever program
  // instance holds them: a second instance of a program is often found only
  // through its workbooks. At most `limit` objects; none where the system
  // keeps no such table.
  virtual std::vector<DispatchPtr> registeredDocuments(std::size_t /*limit*/) { return {}; }
};

// The spreadsheet programs of the system this program was built for.
std::unique_ptr<Automation> newPlatformAutomation();

// The spreadsheet programs newPlatformAutomation drives, as the user knows them.
std::string_view platformSpreadsheetName();

}  // namespace quorvel::automation
