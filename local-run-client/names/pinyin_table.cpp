/*
 * Looks up readings and script membership by binary search over generated tables. The reading text
 * is parsed once into entries that view it without copying, and nothing sorts them, so
 * tonedReadings relies on the table's order. Script ranges are separate data, so a Han character
 * may still have no reading.
 */
#include "names/pinyin_table.h"

#include <algorithm>
#include <span>
#include <vector>

#include "utils/utf8.h"

namespace quorvel::names {
namespace {

struct Entry {
  char32_t c;
  std::string_view readings;
};

// The table is text ("长chang2 zhang3\n" per character, in code point order);
// it is indexed once, on first use, so that start-up pays nothing for it.
const std::vector<Entry>& index() {
  static const std::vector<Entry> entries = [] {
    std::vector<Entry> out;
    out.reserve(43000);
    for (std::string_view chunk : std::span(table::kReadingChunks, table::kReadingChunkCount)) {
      std::size_t pos = 0;
      while (pos < chunk.size()) {
        const char32_t c = utf8::next(chunk, pos);
        // Each entry must end in a newline: without one, end is npos and end + 1 wraps to 0,
        // restarting the chunk forever.
        const std::size_t end = chunk.find('\n', pos);
        out.push_back({c, chunk.substr(pos, end - pos)});
        pos = end + 1;
      }
    }
    return out;
  }();
  return entries;
}

}  // namespace

std::string_view tonedReadings(char32_t c) {
  const auto& entries = index();
  const auto it = std::ranges::lower_bound(entries, c, {}, &Entry::c);
  if (it == entries.end() || it->c != c) return {};
  return it->readings;
}

std::string_view plainReading(char32_t c) {
  std::string_view first = tonedReadings(c);
  first = first.substr(0, first.find(' '));
  // The neutral tone has no digit to strip: "chang2" becomes "chang", while "le" stays whole.
  if (!first.empty() && first.back() >= '1' && first.back() <= '5') first.remove_suffix(1);
  return first;
}

bool isHan(char32_t c) {
  const std::span ranges(table::kHanRanges, table::kHanRangeCount);
  // Finds the first range starting after c, so only the one before it can hold c; begin() means c
  // precedes them all.
  const auto it = std::ranges::upper_bound(ranges, c, {}, &table::HanRange::first);
  return it != ranges.begin() && c <= std::prev(it)->last;
}

}  // namespace quorvel::names
