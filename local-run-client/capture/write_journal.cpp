/*
 * Turns journal entries into log lines, JSON for the page and CSV records, and appends the records
 * to one file per local day. JournalFile::append picks the file by the entry's own time, not the
 * time of the call, and reopens when that day changes. The open stream and its day are shared
 * between callers under the mutex. File name and record both take their date from localTm, so they
 * agree.
 */
#include "capture/write_journal.h"

#include <fmt/format.h>

#include <ctime>
#include <system_error>

namespace quorvel {
namespace {

std::string_view actionText(JournalAction action) {
  switch (action) {
    case JournalAction::Undo: return "撤销";
    case JournalAction::NotWritten: return "未写入";
    default: return "写入";
  }
}

// Both calls fill the caller's own tm, unlike std::localtime, whose static buffer threads would
// share. Their arguments come in opposite order.
std::tm localTm(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &secs);
#else
  localtime_r(&secs, &tm);
#endif
  return tm;
}

std::string localDate(std::chrono::system_clock::time_point t) {
  const std::tm tm = localTm(t);
  // tm_year counts from 1900 and tm_mon from 0: 126 and 2 give "2026-03".
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// What makes a spreadsheet take a cell as a formula (a tab or carriage return
// before the sign is skipped by some).
bool startsFormula(char c) { return std::string_view("=+-@\t\r").find(c) != std::string_view::npos; }

// Where a reader may begin a new cell: at either list separator (";" where the
// decimal mark is a comma) and at a line break, also inside quotes when it
// splits the line before it reads them.
bool endsCell(char c) { return std::string_view(",;\r\n").find(c) != std::string_view::npos; }

}  // namespace

std::string localDateTime(std::chrono::system_clock::time_point t) {
  const std::tm tm = localTm(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string writeLogLine(const JournalEntry& e) {
  std::string line = fmt::format("{} → {} = {}", e.name, e.cell, e.value);
  if (!e.previous.empty()) line += fmt::format("（原为 {}）", e.previous);
  return line;
}

json::Value toJson(const JournalEntry& e) {
  json::Value v = json::Value::object();
  v["time"] = localDateTime(e.time);
  v["name"] = e.name;
  v["row"] = e.row;
  v["cell"] = e.cell;
  v["previous"] = e.previous;
  v["value"] = e.value;
  v["workbook"] = e.workbook;
  v["sheet"] = e.sheet;
  return v;
}

json::Value toJson(const EntryProgress& p) {
  json::Value v = json::Value::object();
  v["entered"] = p.entered;
  v["total"] = p.total;
  json::Value missing = json::Value::array();
  for (const names::RosterEntry& m : p.missing) {
    json::Value one = json::Value::object();
    one["name"] = m.Name;
    one["row"] = m.Row;
    one["label"] = m.Label;
    missing.push_back(std::move(one));
  }
  v["missing"] = std::move(missing);
  v["missingText"] = missingText(p);
  return v;
}

std::string missingText(const EntryProgress& p) {
  std::string text;
  for (const names::RosterEntry& m : p.missing) {
    if (!text.empty()) text += "、";
    text += fmt::format("{}（{}）", m.Name, m.Label);
  }
  return text;
}

std::string missingLogLine(const EntryProgress& p) {
  return p.missing.empty() ? "本次名单已全部录入" : "本次未录入：" + missingText(p);
}

std::string csvField(std::string_view text) {
  std::string field;
  // True at the start and again after each separator, so "=1;=2" becomes "'=1;'=2". A carriage
  // return is in both sets: it gets an apostrophe itself and lets the next character get one too.
  bool cellStart = true;
  for (char c : text) {
    if (cellStart && startsFormula(c)) field += '\'';
    field += c;
    cellStart = endsCell(c);
  }
  // ";" separates fields where the decimal mark is a comma.
  if (field.find_first_of(",;\"\r\n") == std::string::npos) return field;
  // The quoting runs over the text with its apostrophes already in, and doubles each inner quote.
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string journalCsvLine(const JournalEntry& e) {
  // The row and the action go in bare, as a number and a fixed word hold no separator. An empty
  // text leaves its commas standing, so the columns stay aligned with the header.
  return fmt::format("{},{},{},{},{},{},{},{},{}\r\n", csvField(localDateTime(e.time)), csvField(e.name), e.row,
                     csvField(e.cell), csvField(e.previous), csvField(e.value), actionText(e.action),
                     csvField(e.workbook), csvField(e.sheet));
}

std::filesystem::path JournalFile::pathFor(std::chrono::system_clock::time_point t) const {
  // Built from char8_t so that the path is taken as UTF-8 on every platform; a narrow string would
  // be read in the native encoding on Windows. The date is plain digits and hyphens, so its bytes
  // carry over.
  const std::string date = localDate(t);
  std::u8string name = u8"录入记录-";
  name.append(date.begin(), date.end());
  name += u8".csv";
  return dir_ / name;
}

Status JournalFile::append(const JournalEntry& e) {
  std::lock_guard lock(mu_);
  const std::string day = localDate(e.time);
  if (!out_.is_open() || day != day_) {
    // Closing a stream that is not open sets its failbit; clear() drops that, and any error a
    // failed write left.
    out_.close();
    out_.clear();
    std::error_code ec;
    // An error here is not returned at once: with a regular file in the folder's place, the open
    // below fails and reports the path.
    std::filesystem::create_directories(dir_, ec);
    const std::filesystem::path path = pathFor(e.time);
    // Never written through a link or into a FIFO or device planted in its place.
    const auto kind = std::filesystem::symlink_status(path, ec).type();
    if (kind != std::filesystem::file_type::not_found && kind != std::filesystem::file_type::regular) {
      return failf("录入记录文件 {} 是符号链接或特殊文件，拒绝使用",
                   reinterpret_cast<const char*>(path.u8string().c_str()));
    }
    // Asked before the open, because opening for append creates the file. An existing file of zero
    // bytes counts as fresh and still gets its mark and header.
    const bool fresh = !std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) == 0;
    out_.open(path, std::ios::binary | std::ios::app);
    if (!out_) return failf("无法打开录入记录文件 {}", reinterpret_cast<const char*>(path.u8string().c_str()));
    day_ = day;
    if (fresh) out_ << "\xEF\xBB\xBF" << kJournalCsvHeader;
  }
  out_ << journalCsvLine(e);
  // Flushing before the check makes a write error show up on this entry instead of a later one.
  out_.flush();
  if (!out_) {
    out_.close();  // opened again for the next line
    return fail("写入录入记录文件失败");
  }
  return {};
}

}  // namespace quorvel
