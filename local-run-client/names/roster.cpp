/*
 * Builds the roster from the cells of a sheet's name column, finds names that repeat or sound
 * alike, and ties recognised names back to their rows. buildRoster comes first: its entries and
 * its map from name to rows feed buildRosterInfo, whose groups become reminders and JSON, and
 * buildAsrRecords looks recognised names up in the same map. Lookup is by the exact cleaned name,
 * so the engine has to be given the names buildRoster produced. A name that fits several rows is
 * passed on as a list of candidates, not decided here.
 */
#include "names/roster.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "names/pinyin.h"
#include "names/score_text.h"
#include "utils/utf8.h"
#include "utils/white_space.h"

namespace quorvel::names {
namespace {

// Characters that show nothing themselves: direction marks and overrides,
// zero-width joiners and spaces, variation selectors, fillers.
bool isInvisible(char32_t cp) {
  // These ranges include the direction controls, but visibleForm tests for those first; dropped
  // here as merely invisible, they would lose their effect on the order.
  return cp == 0x00AD || cp == 0x034F || cp == 0x061C || cp == 0x115F || cp == 0x1160 || cp == 0x180E ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) ||
         cp == 0x3164 || (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF || cp == 0xFFA0;
}

// Embeddings, overrides and isolates with their ends: they change the order
// in which what follows them shows.
bool isDirectionControl(char32_t cp) { return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069); }

constexpr char32_t kRightToLeftOverride = 0x202E;

// The name as it shows: a "王五" with a zero-width space looks like 王五, and
// so does "\u202e五王", whose override turns the characters after it round
// until the next direction control; both must be grouped with 王五.
std::string visibleForm(std::string_view name) {
  std::u32string shown;
  constexpr std::size_t kNotTurned = std::u32string::npos;
  std::size_t turnedFrom = kNotTurned;  // where the override began, in `shown`
  // Reverses what was added since the override and closes the turn; without an open turn it does
  // nothing. The stored index stays right because `shown` only grows at its end.
  const auto endTurn = [&] {
    if (turnedFrom != kNotTurned) std::reverse(shown.begin() + static_cast<std::ptrdiff_t>(turnedFrom), shown.end());
    turnedFrom = kNotTurned;
  };
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t cp = utf8::next(name, pos);
    if (isDirectionControl(cp)) {
      // A control of any kind ends the running turn, another override included, and only then may
      // a new one start at the current end.
      endTurn();
      if (cp == kRightToLeftOverride) turnedFrom = shown.size();
    } else if (!isInvisible(cp)) {
      shown += cp;
    }
  }
  endTurn();
  std::string out;
  for (const char32_t cp : shown) utf8::append(out, cp);
  return out;
}

bool longerThan(std::string_view text, std::size_t codePoints) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); utf8::next(text, pos)) {
    // Exactly `codePoints` characters are still allowed. Stopping at the first one too many spares
    // decoding the rest of a huge cell.
    if (++count > codePoints) return true;
  }
  return false;
}

std::vector<std::string> distinctNames(std::span<const RosterEntry> group) {
  std::vector<std::string> names;
  for (const RosterEntry& e : group) {
    // Compares names as written, not their visible form, so two that differ only in an invisible
    // character count as two. The linear search keeps the order of first appearance.
    if (std::ranges::find(names, e.Name) == names.end()) names.push_back(e.Name);
  }
  return names;
}

json::Value entryList(std::span<const RosterEntry> entries) {
  json::Value list = json::Value::array();
  for (const RosterEntry& e : entries) list.push_back(toJson(e));
  return list;
}

// Words of a name column's header, lower case and without spaces.
bool isNameWord(std::string_view word) {
  static const std::unordered_set<std::string_view> words = {
      "姓名",     "名字",    "学生姓名", "学生名字",    "学员姓名",     "学生",    "学员",     "同学",
      "同学姓名", "考生",    "考生姓名", "名单",        "学生名单",     "中文名",  "中文姓名", "name",
      "names",    "student", "students", "studentname", "studentnames", "fullname"};
  return words.contains(word);
}

// Words that stand beside the name in a combined header ("姓名/学号").
bool isNeighbourWord(std::string_view word) {
  static const std::unordered_set<std::string_view> words = {"学号", "编号", "序号", "座号", "考号",  "班级",
                                                             "号",   "id",   "no",   "no.",  "number"};
  return words.contains(word);
}

bool isHeaderSeparator(char32_t cp) {
  static constexpr std::u32string_view kSeparators = U"/／\\|｜、,，;；:：()（）[]【】-_&＆+";
  return kSeparators.find(cp) != std::u32string_view::npos;
}

}  // namespace

bool isColumnHeader(std::string_view text) {
  const std::string shown = visibleForm(cleanName(text));
  std::vector<std::string> words(1);
  for (std::size_t pos = 0; pos < shown.size();) {
    const char32_t cp = utf8::next(shown, pos);
    if (isHeaderSeparator(cp)) {
      // A new word starts only after a non-empty one, so leading and repeated separators leave no
      // empty words; the one a trailing separator leaves is removed after the loop. The full stop
      // is no separator, which keeps "no." in one piece.
      if (!words.back().empty()) words.emplace_back();
    } else {
      utf8::append(words.back(), cp >= U'A' && cp <= U'Z' ? cp - U'A' + U'a' : cp);
    }
  }
  if (words.back().empty()) words.pop_back();
  const bool named = std::ranges::any_of(words, [](const std::string& w) { return isNameWord(w); });
  // Each word must be known and at least one must mean a name: "姓名/学号" is a header, "学号" alone is
  // not, and neither is "张三/学号". A text of separators only has no words and fails on `named`.
  return named && std::ranges::all_of(words, [](const std::string& w) { return isNameWord(w) || isNeighbourWord(w); });
}

std::optional<std::string> headerReminder(const Roster& roster) {
  if (!roster.header) return std::nullopt;
  // Row + 1 is the row below the header: one found in row 3 gives the advice to start at 4.
  return fmt::format("第 {} 行「{}」是表头，已跳过；可把姓名开始行设为 {}", roster.header->Row,
                     trimWhiteSpace(roster.header->Text), roster.header->Row + 1);
}

std::optional<std::string> tooLongReminder(const Roster& roster) {
  if (roster.tooLong.empty()) return std::nullopt;
  // A sheet full of long cells gets a line, not a page.
  constexpr std::size_t kRowsNamed = 10;
  const std::size_t named = std::min(roster.tooLong.size(), kRowsNamed);
  // The number is the total, not the remainder: of 12 rows the first ten are listed, followed by
  // "等 12 行". Up to ten rows, all are listed and nothing is added.
  const std::string more = roster.tooLong.size() > named ? fmt::format("等 {} 行", roster.tooLong.size()) : "";
  return fmt::format("第 {} 行{}的内容超过 {} 个字，不是姓名，已跳过",
                     fmt::join(std::span(roster.tooLong).first(named), "、"), more, kMaxNameLength);
}

Roster buildRoster(std::span<const NameCell> cells) {
  Roster roster;
  for (const NameCell& cell : cells) {
    std::string name = cleanName(cell.Text);
    if (name.empty()) continue;
    if (longerThan(name, kMaxNameLength)) {
      roster.tooLong.push_back(cell.Row);
      continue;
    }
    // Only a cell ahead of the first name can be the header, and only one is skipped; a later "姓名"
    // is entered like a name. Empty and overlong cells before it do not matter.
    if (roster.entries.empty() && !roster.header && isColumnHeader(name)) {
      roster.header = cell;
      continue;
    }
    RosterEntry entry{.Name = name, .Row = cell.Row, .Label = fmt::format("第 {} 行", cell.Row)};
    roster.names.push_back(name);
    // A repeated name collects all its rows here in cell order, which is what later makes it a
    // duplicate and a choice.
    roster.rowsByName[name].push_back(entry);
    roster.rosterByRow[cell.Row] = entry;
    // Moved last, since the two maps above need their copies of the entry first.
    roster.entries.push_back(std::move(entry));
  }
  return roster;
}

rosterInfo buildRosterInfo(std::span<const RosterEntry> entries,
                           const std::unordered_map<std::string, std::vector<RosterEntry>>& rowsByName) {
  rosterInfo info;
  info.Entries.assign(entries.begin(), entries.end());
  // Duplicates come from the map and homophones from `entries`, so both arguments must describe
  // the same roster. The map has no fixed order; sorting afterwards makes the result repeatable.
  for (const auto& [name, rows] : rowsByName) {
    if (rows.size() > 1) info.Duplicates.push_back(name);
  }
  std::ranges::sort(info.Duplicates);  // byte order of UTF-8 is code point order

  // Groups in the order of their first entry.
  std::unordered_map<std::string, std::size_t> groupOf;
  std::vector<std::vector<RosterEntry>> groups;
  for (const RosterEntry& e : entries) {
    // Tones are ignored, so 李明 and 黎明 share a key. For a new key the stored index is groups.size()
    // before the group is appended, which is exactly the place the new group takes.
    const auto [it, added] = groupOf.try_emplace(TonelessPinyin(visibleForm(e.Name)), groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(e);
  }
  for (auto& group : groups) {
    // A group holding one name several times is a duplicate, not a homophone. A group that
    // qualifies keeps all its entries, repeated names included.
    if (distinctNames(group).size() >= 2) info.Homophones.push_back(std::move(group));
  }
  return info;
}

std::vector<std::string> homophoneSummary(std::span<const std::vector<RosterEntry>> groups) {
  std::vector<std::string> out;
  for (const auto& group : groups) out.push_back(fmt::format("{}", fmt::join(distinctNames(group), "/")));
  return out;
}

std::optional<std::string> duplicatesReminder(const rosterInfo& info) {
  if (info.Duplicates.empty()) return std::nullopt;
  return fmt::format("提醒：名单里有重复姓名 {}。录入到这些姓名时会弹出选择，需要你指定具体行号",
                     fmt::join(info.Duplicates, "、"));
}

std::optional<std::string> homophonesReminder(const rosterInfo& info) {
  if (info.Homophones.empty()) return std::nullopt;
  return fmt::format("提醒：名单里有同音姓名 {}。录入到这些姓名时会弹出选择，需要你确认是哪一位",
                     fmt::join(homophoneSummary(info.Homophones), "、"));
}

std::vector<asrRecord> buildAsrRecords(std::span<const ExtractResult> results,
                                       const std::unordered_map<std::string, std::vector<RosterEntry>>& rowsByName) {
  std::vector<asrRecord> records;
  for (const ExtractResult& result : results) {
    std::vector<RosterEntry> rows;
    std::unordered_set<std::int64_t> seen;
    const auto collect = [&](const std::string& name) {
      const auto it = rowsByName.find(name);
      if (it == rowsByName.end()) return;
      for (const RosterEntry& e : it->second) {
        // The result's own name is usually among its candidates as well; checking by row keeps its
        // students from being listed twice.
        if (seen.insert(e.Row).second) rows.push_back(e);
      }
    };
    // Candidates go first so that the choice keeps the engine's order. The name itself is added
    // for results that carry no candidates.
    for (const std::string& name : result.Candidates) collect(name);
    collect(result.Name);

    // None of the names has a row in this roster, so there is nowhere to enter the mark and no
    // record is made.
    if (rows.empty()) continue;
    asrRecord r;
    r.Name = result.Name;
    r.Score = result.Score;
    r.Word = result.Word;
    r.Nearest = result.Nearest;
    // The nearest students are asked about even when only one is near.
    if (rows.size() == 1 && !result.Nearest) {
      r.Row = rows.front().Row;
      r.Label = rows.front().Label;
    } else {
      // Row and Label keep their defaults here. One name can lead here too: 张伟 in rows 3 and 7
      // gives two candidates.
      r.Candidates = std::move(rows);
    }
    records.push_back(std::move(r));
  }
  return records;
}

bool applyFullMark(asrRecord& r, double fullMark) {
  // With a full mark of 120, 满分 becomes 120. A record with a word, such as 缺考, passes whatever its
  // score; a plain score passes up to and including the full mark, so 105 out of 100 gives false.
  if (r.Word == kFullMarkWord) r.Score = fullMark;
  return !r.Word.empty() || r.Score <= fullMark;
}

json::Value toJson(const RosterEntry& e) {
  json::Value v = json::Value::object();
  v["name"] = e.Name;
  v["row"] = e.Row;
  v["label"] = e.Label;
  return v;
}

json::Value toJson(const rosterInfo& info) {
  // With no groups the field is null, not an empty array; duplicates are written the same way.
  json::Value homophones = nullptr;
  if (!info.Homophones.empty()) {
    homophones = json::Value::array();
    for (const auto& group : info.Homophones) homophones.push_back(entryList(group));
  }
  json::Value v = json::Value::object();
  v["entries"] = entryList(info.Entries);
  v["duplicates"] = info.Duplicates.empty() ? json::Value(nullptr) : json::Value(info.Duplicates);
  v["homophones"] = std::move(homophones);
  return v;
}

json::Value toJson(const asrRecord& r) {
  json::Value v = json::Value::object();
  v["name"] = r.Name;
  v["score"] = scoreToJson(r.Score);
  v["row"] = r.Row;
  v["label"] = r.Label;
  // Candidates, word and nearest appear only when set, so a reader must test for them. Row and
  // label are written even when a choice is still open, and then hold their defaults.
  if (!r.Candidates.empty()) v["candidates"] = entryList(r.Candidates);
  if (!r.Word.empty()) v["word"] = r.Word;
  if (r.Nearest) v["nearest"] = true;
  return v;
}

}  // namespace quorvel::names
