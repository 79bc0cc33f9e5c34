#include "names/score_text.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>
#include <vector>

#include "names/pinyin_table.h"
#include "utils/utf8.h"
#include "utils/white_space.h"

namespace quorvel::names {
namespace {

// 两 is 2 only where Chinese says it so: alone (两分) or before 百 (两百).
constexpr std::u32string_view kNumerals = U"零一二三四五六七八九十百两";
constexpr char32_t kTen = U'十';
constexpr char32_t kHundred = U'百';
constexpr char32_t kZero = U'零';
constexpr char32_t kTwo = U'两';
constexpr std::u32string_view kDecimalMarks = U"点點.．";
constexpr char32_t kPoint = U'点';
constexpr std::u32string_view kHalf = U"点五";
constexpr std::size_t kMaxDecimals = 2;
// Said right before a score, they make it another number (负十, 点五 without
// its whole part).
constexpr std::u32string_view kSigns = U"负-－";
// Said within a score, they make it another number (一千, 九十五万) or no exact
// one (九十几, 九十多).
constexpr std::u32string_view kNotThisNumber = U"千万亿几多";
// Sentence-final words that sound like a numeral (是 十, 吧 八): after a number
// that reads without them they are talk.
constexpr std::u32string_view kParticles = U"是吧";
// What a speaker says before a score without meaning anything by it.
constexpr std::array<std::u32string_view, 12> kFillerWords = {U"嗯", U"呃",   U"额",   U"啊",   U"哦",   U"噢",
                                                              U"唔", U"那个", U"这个", U"就是", U"然后", U"还有"};
constexpr std::u32string_view kPunctuation = U"，,。.！!？?、：:；;";
// Hesitation sounds a score may be broken by.
constexpr std::u32string_view kHesitations = U"嗯呃额啊唔";

// Numerals a misheard character may stand for, by its toneless reading.
constexpr std::array<std::pair<std::string_view, char32_t>, 12> kDigitSyllables = {{
    {"ling", U'零'},
    {"yi", U'一'},
    {"er", U'二'},
    {"san", U'三'},
    {"si", U'四'},
    {"wu", U'五'},
    {"liu", U'六'},
    {"qi", U'七'},
    {"ba", U'八'},
    {"jiu", U'九'},
    {"shi", U'十'},
    {"bai", U'百'},
}};

bool isIn(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

// The digit value of 零 to 九, or -1.
int digitValue(char32_t c) {
  const std::size_t at = kNumerals.find(c);
  return at < 10 ? static_cast<int>(at) : -1;
}

bool isWrittenDigit(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'０' && c <= U'９'); }

// The numeral `c` is read as, or 0 when it is none.
char32_t numeralOf(char32_t c) {
  if (isIn(kNumerals, c)) return c;
  // The recogniser sometimes writes a spoken score in digits, full-width too.
  if (c >= U'0' && c <= U'9') return kNumerals[c - U'0'];
  if (c >= U'０' && c <= U'９') return kNumerals[c - U'０'];
  const std::string_view reading = plainReading(c);
  for (const auto& [syllable, numeral] : kDigitSyllables) {
    if (reading == syllable) return numeral;
  }
  return 0;
}

bool isPause(char32_t c) { return isWhiteSpace(c) || isHesitation(c); }

std::u32string codePoints(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out += utf8::next(text, pos);
  return out;
}

std::string toText(std::u32string_view cps) {
  std::string out;
  for (char32_t c : cps) utf8::append(out, c);
  return out;
}

std::optional<int> positionalValue(std::u32string_view digits) {
  int value = 0;
  for (char32_t c : digits) {
    value = value * 10 + digitValue(c);
    if (value >= kScoreLimit) return std::nullopt;
  }
  return value;
}

// A digit from 1 to 9 (两 counts only before 百).
std::optional<int> leadingDigit(std::u32string_view s, std::size_t at, char32_t unit) {
  if (at + 1 >= s.size() || s[at + 1] != unit) return std::nullopt;
  if (s[at] == kTwo && unit == kHundred) return 2;
  const int d = digitValue(s[at]);
  return d >= 1 ? std::optional(d) : std::nullopt;
}

// [d]百 [零 d | d | [d]十 [d]], or [d]十 [d]: each place once, in order.
std::optional<int> valueWithUnits(std::u32string_view s) {
  int value = 0;
  std::size_t at = 0;
  const auto onesAt = [&](std::size_t i) { return i + 1 == s.size() && digitValue(s[i]) >= 1; };
  if (const auto hundreds = leadingDigit(s, 0, kHundred)) {
    value = *hundreds * 100;
    at = 2;
  } else if (s.front() == kHundred) {
    value = 100;
    at = 1;
  }
  if (at > 0) {
    if (at == s.size()) return value;
    // 一百零五 is 105, 一百五 is 150.
    if (s[at] == kZero) return onesAt(at + 1) ? std::optional(value + digitValue(s[at + 1])) : std::nullopt;
    if (onesAt(at)) return value + digitValue(s[at]) * 10;
  }
  if (const auto tens = leadingDigit(s, at, kTen)) {
    value += *tens * 10;
    at += 2;
  } else if (at < s.size() && s[at] == kTen) {
    value += 10;
    at += 1;
  } else {
    return std::nullopt;
  }
  if (at == s.size()) return value;
  return onesAt(at) ? std::optional(value + digitValue(s[at])) : std::nullopt;
}

std::optional<int> wholeValue(std::u32string_view numerals) {
  if (numerals.empty()) return std::nullopt;
  if (numerals == std::u32string_view(&kTwo, 1)) return 2;
  const bool allDigits = std::ranges::all_of(numerals, [](char32_t c) { return digitValue(c) >= 0; });
  return allDigits ? positionalValue(numerals) : valueWithUnits(numerals);
}

std::optional<double> numberValue(std::u32string_view numerals) {
  const std::size_t point = numerals.find(kPoint);
  const std::optional<int> whole = wholeValue(numerals.substr(0, point));
  if (!whole) return std::nullopt;
  if (point == std::u32string_view::npos) return *whole;

  // Only digits may follow the mark: 八十五点五十 or a second mark is no score.
  const std::u32string_view decimals = numerals.substr(point + 1);
  if (decimals.empty() || decimals.size() > kMaxDecimals) return std::nullopt;
  int hundredths = 0;
  for (std::size_t i = 0; i < kMaxDecimals; ++i) {
    const int d = i < decimals.size() ? digitValue(decimals[i]) : 0;
    if (d < 0) return std::nullopt;
    hundredths = hundredths * 10 + d;
  }
  // Counted in hundredths, so that 85.5 comes out as the double nearest to it.
  return (*whole * 100 + hundredths) / 100.0;
}

struct Numeral {
  char32_t numeral;
  char32_t said;  // the character it was read from
  bool bySound() const { return numeral != said && !isWrittenDigit(said) && !isIn(kDecimalMarks, said); }
};

std::u32string numeralsOf(std::span<const Numeral> kept, std::size_t count) {
  std::u32string out;
  for (std::size_t i = 0; i < count; ++i) out += kept[i].numeral;
  return out;
}

// How many of `kept` make the score: sound-alikes at the end stay only where
// the number reads with them, and 是 or 吧 at the end only where it reads
// without them not at all.
std::size_t scoreLength(std::span<const Numeral> kept) {
  const auto reads = [&](std::size_t n) { return n > 0 && numberValue(numeralsOf(kept, n)).has_value(); };
  std::size_t end = kept.size();
  while (end > 0 && kept[end - 1].bySound() && isIn(kParticles, kept[end - 1].said)) --end;
  if (end < kept.size() && reads(end)) return end;
  if (reads(kept.size())) return kept.size();
  for (end = kept.size(); end > 0 && kept[end - 1].bySound();) {
    if (reads(--end)) return end;
  }
  return kept.size();
}

std::u32string_view skipOpeningFiller(std::u32string_view rest) {
  for (bool skipped = true; skipped && !rest.empty();) {
    skipped = false;
    if (isWhiteSpace(rest.front()) || isIn(kPunctuation, rest.front())) {
      rest.remove_prefix(1);
      skipped = true;
      continue;
    }
    for (std::u32string_view filler : kFillerWords) {
      if (rest.starts_with(filler)) {
        rest.remove_prefix(filler.size());
        skipped = true;
        break;
      }
    }
  }
  return rest;
}

}  // namespace

std::string filterAndCorrectScoreText(std::string_view text) {
  const std::u32string cps = codePoints(text);
  std::vector<Numeral> kept;
  char32_t voidsNext = 0;  // a sign or decimal mark said right before the first numeral
  bool decimal = false;
  int pauses = 0;  // bridged since the last numeral
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (kept.empty()) {
      const char32_t numeral = numeralOf(c);
      if (numeral == 0) {
        if (isIn(kSigns, c) || isIn(kDecimalMarks, c)) {
          voidsNext = isIn(kSigns, c) ? U'负' : kPoint;
        } else if (!isPause(c)) {
          voidsNext = 0;
        }
        continue;
      }
      if (voidsNext != 0) kept.push_back({voidsNext, voidsNext});
      kept.push_back({numeral, c});
      continue;
    }
    if (isIn(kNotThisNumber, c)) {
      kept.push_back({c, c});
      break;
    }
    if (!decimal && pauses == 0 && (c == U'半' || (c == U'分' && i + 1 < cps.size() && cps[i + 1] == U'半'))) {
      for (char32_t h : kHalf) kept.push_back({h, h});
      break;
    }
    // After a pause only a numeral as written goes on with the score: a
    // character that merely sounds like one (七十分吧: 吧 as 八) is talk by then.
    const char32_t numeral = pauses > 0 && !isNumeralCharacter(c) ? 0 : numeralOf(c);
    // A mark before anything but a digit (八十五点, 八十五点十) stays filler.
    const bool decimalMark =
        numeral == 0 && isIn(kDecimalMarks, c) && i + 1 < cps.size() && digitValue(numeralOf(cps[i + 1])) >= 0;
    if (numeral != 0 || decimalMark) {
      kept.push_back({decimalMark ? kPoint : numeral, c});
      decimal = decimal || decimalMark;
      pauses = 0;
    } else if (!isPause(c) || ++pauses > 2) {
      // Up to two pauses (九 五, 九十嗯五) are bridged; anything else ends the
      // score: 分, punctuation, the next words.
      break;
    }
  }
  return toText(numeralsOf(kept, scoreLength(kept)));
}

std::optional<int> parseOralScore(std::string_view numerals) { return wholeValue(codePoints(numerals)); }

bool isHesitation(char32_t c) { return isIn(kHesitations, c); }

bool isNumeralCharacter(char32_t c) { return isIn(kNumerals, c) || isWrittenDigit(c); }

std::optional<double> tryParseOpeningScore(std::string_view text) {
  const std::u32string cps = codePoints(text);
  const std::u32string_view rest = skipOpeningFiller(cps);
  // Only a numeral as written opens a score: 是 in 然后是 sounds like 十 too.
  if (rest.empty() || !isNumeralCharacter(rest.front())) return std::nullopt;
  return tryParseAsScoreStrict(toText(rest));
}

std::optional<double> tryParseAsScoreStrict(std::string_view context) {
  return numberValue(codePoints(filterAndCorrectScoreText(context)));
}

std::optional<std::string> openingWord(std::string_view text, std::span<const std::string> words) {
  const std::u32string cps = codePoints(text);
  const std::u32string_view rest = skipOpeningFiller(cps);
  for (const std::string& word : words) {
    const std::u32string w = codePoints(word);
    if (w.empty() || !rest.starts_with(w)) continue;
    if (!tryParseOpeningScore(toText(rest.substr(w.size())))) return word;
  }
  return std::nullopt;
}

}  // namespace quorvel::names
