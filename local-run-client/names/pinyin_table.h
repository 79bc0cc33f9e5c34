#pragma once
// Our Han-character to pinyin converter: the Mandarin readings of about 42,000
// characters, generated from Unicode's Unihan database (gen_pinyin_table.py).

#include <cstddef>
#include <string_view>

namespace quorvel::names {

// All readings of `c` in tone-number form, most common first, separated by
// single spaces ("chang2 zhang3"; "le liao3 liao4"; "lv4"). Empty when the
// character has none: punctuation, digits, Latin letters and rare characters.
std::string_view tonedReadings(char32_t c);

// The first reading without its tone digit ("chang"), or empty.
std::string_view plainReading(char32_t c);

// True for characters of the Han script: CJK radicals, 々, 〇, every unified
// ideograph extension and the compatibility ideographs.
bool isHan(char32_t c);

namespace table {

struct HanRange {
  char32_t first;
  char32_t last;
};

// Generated data, in pinyin_table_data.cpp.
extern const std::string_view kReadingChunks[];
extern const std::size_t kReadingChunkCount;
extern const HanRange kHanRanges[];
extern const std::size_t kHanRangeCount;

}  // namespace table
}  // namespace quorvel::names
