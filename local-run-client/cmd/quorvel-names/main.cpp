// quorvel-names: checks a roster and shows what the name engine makes of
// recognised text, for IT staff and for us.
//
//   quorvel-names analyse ROSTER [--start-row N]
//   quorvel-names match ROSTER --mode score|symbol [--start-row N] [--full-mark N]  < utterances
//
// ROSTER holds one cell per line: line N is sheet row N, an empty line an empty cell.

#include <charconv>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "names/processor.h"
#include "names/roster.h"
#include "names/score_text.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "utils/error.h"
#include "utils/json.h"
#include "utils/spellings.h"
#include "utils/utf8.h"

namespace {

using namespace quorvel;
using namespace quorvel::names;

constexpr int kExitFailure = 2;
// Room for kMaxRosterNames lines of any sensible length.
constexpr std::size_t kRosterFileMaxBytes = 1 << 20;
// Room for the longest utterance the engine reads, in any UTF-8.
constexpr std::size_t kInputLineMaxBytes = 4 * kMaxUtteranceLength + 2;
constexpr std::string_view kUsage =
    "用法: quorvel-names analyse 名单文件 [--start-row N]\n"
    "      quorvel-names match 名单文件 --mode score|symbol [--start-row N] [--full-mark N]  "
    "(识别文本从标准输入读取，每行一句；满分默认 100)";
constexpr double kDefaultFullMark = 100;

struct Options {
  std::string command;
  std::string rosterPath;
  std::optional<EntryMode> mode;
  std::int64_t startRow = 1;
  double fullMark = kDefaultFullMark;
};

Result<Options> parseOptions(std::vector<std::string_view> args) {
  Options o;
  if (args.size() < 2) return fail(std::string(kUsage));
  o.command = args[0];
  if (o.command != "analyse" && o.command != "match") return failf("未知的命令 {}\n{}", o.command, kUsage);
  o.rosterPath = args[1];
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string_view flag = args[i];
    if (i + 1 >= args.size()) return failf("{} 缺少取值\n{}", flag, kUsage);
    const std::string_view value = args[++i];
    if (flag == "--mode") {
      o.mode = valueNamed<EntryMode>(value);
      if (!o.mode) return failf("--mode 只能是 score 或 symbol，收到 {}", value);
    } else if (flag == "--start-row") {
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), o.startRow);
      if (ec != std::errc() || end != value.data() + value.size() || o.startRow < 1) {
        return failf("--start-row 需要一个不小于 1 的行号，收到 {}", value);
      }
    } else if (flag == "--full-mark") {
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), o.fullMark);
      if (ec != std::errc() || end != value.data() + value.size() || !(o.fullMark > 0) || o.fullMark > kMaxFullMark) {
        return failf("--full-mark 需要一个大于 0、不超过 {} 的满分，收到 {}", kMaxFullMark, value);
      }
    } else {
      return failf("未知的选项 {}\n{}", flag, kUsage);
    }
  }
  if (o.command == "match" && !o.mode) return failf("match 需要 --mode score 或 --mode symbol\n{}", kUsage);
  return o;
}

// Splits text into lines, dropping the line break (LF or CR LF) of each.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
  }
  return lines;
}

Result<Roster> readRoster(const std::string& path, std::int64_t startRow) {
  auto bytes = os::readFile(utf8::path(path), kRosterFileMaxBytes);
  if (!bytes) return std::unexpected(Error::wrap(bytes.error(), "无法读取名单文件 {}", path));
  std::string_view text = *bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // editors on Windows may add a byte-order mark

  std::vector<NameCell> cells;
  const std::vector<std::string_view> lines = splitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto row = static_cast<std::int64_t>(i + 1);
    if (!utf8::isValid(lines[i])) return failf("名单文件 {} 第 {} 行不是有效的 UTF-8 文本", path, row);
    if (row >= startRow && !lines[i].empty()) cells.push_back({row, std::string(lines[i])});
  }
  Roster roster = buildRoster(cells);
  if (roster.names.size() > kMaxRosterNames) {
    return failf("名单有 {} 个姓名，超出单次录入上限 {} 个", roster.names.size(), kMaxRosterNames);
  }
  return roster;
}

// Names come from a file: their control characters (terminal escapes among
// them) are shown as \x.. instead of reaching the terminal.
std::string escapeControls(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = utf8::next(text, pos);
    if (utf8::isControl(cp)) {
      out += fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(cp));
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

int analyse(const Roster& roster) {
  const rosterInfo info = buildRosterInfo(roster.entries, roster.rowsByName);
  std::cout << json::dump(toJson(info), true) << '\n';
  for (const auto& reminder :
       {headerReminder(roster), tooLongReminder(roster), duplicatesReminder(info), homophonesReminder(info)}) {
    if (reminder) std::cerr << escapeControls(*reminder) << '\n';
  }
  return 0;
}

// The record as the run takes it, marked invalid when the run would ask
// before writing a score above the full mark.
json::Value recordJson(asrRecord r, double fullMark) {
  const bool withinFullMark = applyFullMark(r, fullMark);
  json::Value v = toJson(r);
  if (!withinFullMark) {
    v["is_valid"] = false;
    v["reject_reason"] = kAboveFullMark;
  }
  return v;
}

enum class LineRead { Line, End, TooLong };

// One line of at most `limit` bytes without its line feed; a longer one is
// not read on, whatever its length.
LineRead readLine(std::istream& in, std::string& line, std::size_t limit) {
  line.clear();
  for (int c = in.get(); c != std::istream::traits_type::eof(); c = in.get()) {
    if (c == '\n') return LineRead::Line;
    if (line.size() == limit) return LineRead::TooLong;
    line += static_cast<char>(c);
  }
  return line.empty() ? LineRead::End : LineRead::Line;
}

int match(const Roster& roster, EntryMode mode, double fullMark) {
  AsrResultProcessor processor = NewAsrResultProcessor(roster.names);
  std::string line;
  for (int lineNo = 1;; ++lineNo) {
    const LineRead read = readLine(std::cin, line, kInputLineMaxBytes);
    if (read == LineRead::End) break;
    if (read == LineRead::TooLong) {
      std::cerr << fmt::format("标准输入第 {} 行超过 {} 字节，不是一句识别文本", lineNo, kInputLineMaxBytes) << '\n';
      return kExitFailure;
    }
    if (line.ends_with('\r')) line.pop_back();
    if (!utf8::isValid(line)) {
      std::cerr << fmt::format("标准输入第 {} 行不是有效的 UTF-8 文本", lineNo) << '\n';
      return kExitFailure;
    }
    const std::vector<ExtractResult> results =
        mode == EntryMode::Score ? processor.FeedSegment(line, mode) : processor.ProcessStream(std::vector{line}, mode);
    json::Value records = json::Value::array();
    for (asrRecord& r : buildAsrRecords(results, roster.rowsByName)) {
      records.push_back(recordJson(std::move(r), fullMark));
    }
    json::Value out = json::Value::object();
    out["records"] = std::move(records);
    std::cout << json::dump(out) << std::endl;  // one answer per line, as soon as it is known
  }
  return 0;
}

int run(int argc, char** argv) {
  os::useUtf8Console();
  const std::vector<std::string> args = os::commandLineArguments(argc, argv);
  const auto options = parseOptions(std::vector<std::string_view>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  if (!options) {
    std::cerr << options.error().message() << '\n';
    return kExitFailure;
  }
  const auto roster = readRoster(options->rosterPath, options->startRow);
  if (!roster) {
    std::cerr << roster.error().message() << '\n';
    return kExitFailure;
  }
  const std::optional<EntryMode> mode = options->mode;
  return options->command == "analyse" || !mode ? analyse(*roster) : match(*roster, *mode, options->fullMark);
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing of ours throws; the JSON library may, and a tool on the command
  // line says so rather than ending without a word.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return kExitFailure;
  }
}
