#pragma once
// The journal of a run: every value that landed in a cell, with what it
// replaced, so that the teacher can see it, take it back, and still have it
// when the spreadsheet program dies before the sheet was saved.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "names/roster.h"
#include "utils/error.h"
#include "utils/json.h"

namespace quorvel {

// NotWritten: a value that waited for the teacher's answer when the run
// stopped, kept so that the mark is not lost.
enum class JournalAction { Write, Undo, NotWritten };

struct JournalEntry {
  std::chrono::system_clock::time_point time;
  std::string name;  // the roster name of the row; empty for a row outside the roster
  std::int64_t row = 0;
  std::string cell;      // "B5"
  std::string previous;  // the cell's text before; empty when it was empty
  std::string value;     // the text the cell holds once written
  JournalAction action = JournalAction::Write;
  std::string workbook;  // where the cell is: "成绩.xlsx"
  std::string sheet;     // "初一(3)班"
};

// Local date and time of day, "2026-03-02 14:05:09".
std::string localDateTime(std::chrono::system_clock::time_point t);

// "张三 → B5 = 95", with "（原为 85）" when something was replaced.
std::string writeLogLine(const JournalEntry& e);
// The page's record of one entry.
json::Value toJson(const JournalEntry& e);

// Who has a write in this run and who has none.
struct EntryProgress {
  std::size_t entered = 0;                  // roster rows with a write that was not undone
  std::size_t total = 0;                    // roster rows
  std::vector<names::RosterEntry> missing;  // in sheet order
};
// "王五（第 7 行）、赵六（第 9 行）"; empty when nobody is missing.
std::string missingText(const EntryProgress& p);
// With "missingText" beside the list.
json::Value toJson(const EntryProgress& p);
// "本次未录入：王五（第 7 行）、赵六（第 9 行）", or that everyone was entered.
std::string missingLogLine(const EntryProgress& p);

// One CSV field: quoted when it holds a comma, a semicolon, a quote or a line
// break, and an =, +, -, @ (or tab, carriage return) made inert with an
// apostrophe where it begins the field or follows one of those separators, so
// that a spreadsheet opening the file with either separator runs no formula
// from a name or value.
std::string csvField(std::string_view text);
// One line of the journal file, ending in CRLF.
std::string journalCsvLine(const JournalEntry& e);
inline constexpr std::string_view kJournalCsvHeader = "时间,姓名,行,单元格,原值,新值,操作,工作簿,工作表\r\n";

// The journal files in `dir`, one per local day ("录入记录-2026-03-02.csv"),
// each started with a byte-order mark and the header. Every line is flushed as
// it is written. Safe to call from several threads.
class JournalFile {
 public:
  explicit JournalFile(std::filesystem::path dir) : dir_(std::move(dir)) {}

  Status append(const JournalEntry& e);
  // The file an entry of that local day goes to.
  std::filesystem::path pathFor(std::chrono::system_clock::time_point t) const;

 private:
  std::mutex mu_;  // guards out_ and day_
  std::filesystem::path dir_;
  std::ofstream out_;
  std::string day_;
};

}  // namespace quorvel
