#pragma once
// Pinyin syllables and how alike two of them sound.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::names {

// One syllable. The zero value stands for a character without a reading.
struct PinyinPart {
  std::string Initial;  // as found in the list of initials; empty for "an", "er", "ou"
  std::string Final;    // the rest, without the tone digit
  int Tone = 0;         // 1-5 from the reading's last digit, else 0
  std::string Raw;      // Initial + Final

  bool operator==(const PinyinPart&) const = default;
};

// "zhong1" -> zh, ong, 1, zhong; "de" -> d, e, 0, de.
PinyinPart parsePinyinString(std::string_view reading);

// Every reading of `c`, most common first; empty when it has none.
std::vector<PinyinPart> getPinyinVariants(char32_t c);

// The first reading of a Han character; the zero part for anything else.
PinyinPart getPrimaryPinyin(char32_t c);

// The first readings of the characters of `text` without tones, joined by
// single spaces; characters without a reading are left out ("张 三" -> "zhang san").
std::string TonelessPinyin(std::string_view text);

double getInitialScore(std::string_view a, std::string_view b);
double getFinalScore(std::string_view a, std::string_view b);
double getToneScore(int a, int b);
double vowelWeightedLevenshtein(std::string_view s, std::string_view t);

// How alike syllable `a` of the recognised text sounds to roster syllable `b`,
// from 0 to 1.
double similarity(const PinyinPart& a, const PinyinPart& b);

}  // namespace quorvel::names
