#pragma once
// The roster of a capture run: the names of the sheet's name column with their
// rows, the names that occur twice or sound alike, and the mapping of the
// engine's records back to rows.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "names/extract_result.h"
#include "utils/json.h"

namespace quorvel::names {

// A run takes at most this many names.
inline constexpr std::size_t kMaxRosterNames = 500;
// No real name is longer, in characters once white space is taken out; a
// longer cell is no name, and the name engine's work grows with this.
inline constexpr std::size_t kMaxNameLength = 20;

struct RosterEntry {
  std::string Name;  // cleaned of white space
  std::int64_t Row = 0;
  std::string Label;  // "第 12 行"

  bool operator==(const RosterEntry&) const = default;
};

// One cell of the name column as read from the sheet.
struct NameCell {
  std::int64_t Row = 0;
  std::string Text;
};

// Each roster student by the row their name stood on when the roster was read.
using RosterByRow = std::map<std::int64_t, RosterEntry>;

struct Roster {
  // The first cell when it names the column ("姓名", "Name", "姓名/学号")
  // instead of a student: left out of the roster, kept for the reminder.
  std::optional<NameCell> header;
  // The rows of cells left out as longer than kMaxNameLength.
  std::vector<std::int64_t> tooLong;
  std::vector<RosterEntry> entries;  // sheet order
  std::vector<std::string> names;    // the engine's input, repeats included
  std::unordered_map<std::string, std::vector<RosterEntry>> rowsByName;
  RosterByRow rosterByRow;
};

// Cells whose text is only white space are left out, and so are a first cell
// that is a column header and cells longer than any name.
Roster buildRoster(std::span<const NameCell> cells);

// True for a text that names a name column: "姓名", "学生姓名", "Name",
// "Student Name", or such words joined with their neighbours ("姓名/学号").
bool isColumnHeader(std::string_view text);

struct rosterInfo {
  std::vector<RosterEntry> Entries;
  std::vector<std::string> Duplicates;               // names on more than one row, by code point
  std::vector<std::vector<RosterEntry>> Homophones;  // groups of different names that sound the same

  bool operator==(const rosterInfo&) const = default;
};

rosterInfo buildRosterInfo(std::span<const RosterEntry> entries,
                           const std::unordered_map<std::string, std::vector<RosterEntry>>& rowsByName);

// One text per group: its distinct names joined by "/" (李明/黎明).
std::vector<std::string> homophoneSummary(std::span<const std::vector<RosterEntry>> groups);

// "第 1 行「姓名」是表头，已跳过；可把姓名开始行设为 2", when a header was left out.
std::optional<std::string> headerReminder(const Roster& roster);

// "第 7、9 行的内容超过 20 个字，不是姓名，已跳过", when such cells were left out.
std::optional<std::string> tooLongReminder(const Roster& roster);

// The warnings shown when a run starts, when there is something to warn about.
std::optional<std::string> duplicatesReminder(const rosterInfo& info);
std::optional<std::string> homophonesReminder(const rosterInfo& info);

struct asrRecord {
  std::string Name;
  double Score = 0;
  std::int64_t Row = 0;  // when exactly one row fits, else 0
  std::string Label;
  std::vector<RosterEntry> Candidates;  // when several rows fit, or the name was not heard clearly
  std::string Word;                     // said instead of a score (满分, an absence word), else empty
  bool Nearest = false;                 // Candidates are the nearest students to a name not heard clearly

  bool operator==(const asrRecord&) const = default;
};

// Records whose name fits no row are dropped.
std::vector<asrRecord> buildAsrRecords(std::span<const ExtractResult> results,
                                       const std::unordered_map<std::string, std::vector<RosterEntry>>& rowsByName);

// Applies the run's full mark to `r`: 满分 said gives it as the score. False
// when the score is above it, which the teacher confirms before it is written.
bool applyFullMark(asrRecord& r, double fullMark);

json::Value toJson(const RosterEntry& e);
// Empty duplicate and homophone lists are written as null.
json::Value toJson(const rosterInfo& info);
// "candidates" and "word" are left out when empty, "nearest" when false.
json::Value toJson(const asrRecord& r);

}  // namespace quorvel::names
