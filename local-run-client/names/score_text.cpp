#include "names/score_text.h"

#include <array>
#include <utility>

#include "names/pinyin_table.h"
#include "utils/utf8.h"

namespace quorvel::names {
namespace {

constexpr int kMaxScore = 150;
constexpr std::u32string_view kNumerals = U"零一二三四五六七八九十百";
constexpr char32_t kTen = U'十';
constexpr char32_t kHundred = U'百';
constexpr char32_t kZero = U'零';

// Numerals a misheard character may stand for, by its toneless reading.
constexpr std::array<std::pair<std::string_view, char32_t>, 12> kDigitSyllables = {{
    {"ling", U'零'}, {"yi", U'一'}, {"er", U'二'}, {"san", U'三'}, {"si", U'四'}, {"wu", U'五'},
    {"liu", U'六'}, {"qi", U'七'}, {"ba", U'八'}, {"jiu", U'九'}, {"shi", U'十'}, {"bai", U'百'},
}};

// The digit value of 零 to 九, or -1.
int digitValue(char32_t c) {
  const std::size_t at = kNumerals.find(c);
  return at < 10 ? static_cast<int>(at) : -1;
}

// The numeral `c` is read as, or 0 when it is none.
char32_t numeralOf(char32_t c) {
  if (kNumerals.find(c) != std::u32string_view::npos) return c;
  // The recogniser sometimes writes a spoken score in digits, full-width too.
  if (c >= U'0' && c <= U'9') return kNumerals[c - U'0'];
  if (c >= U'０' && c <= U'９') return kNumerals[c - U'０'];
  const std::string_view reading = plainReading(c);
  for (const auto& [syllable, numeral] : kDigitSyllables) {
    if (reading == syllable) return numeral;
  }
  return 0;
}

int positionalValue(std::u32string_view digits) {
  int value = 0;
  for (char32_t c : digits) {
    value = value * 10 + digitValue(c);
    if (value > kMaxScore) return 0;
  }
  return value;
}

int valueWithUnits(std::u32string_view numerals) {
  int sum = 0;
  int current = 0;
  bool hundredSeen = false, tenSeen = false, zeroSeen = false;
  for (char32_t c : numerals) {
    if (c == kHundred) {
      sum += (current == 0 ? 1 : current) * 100;
      current = 0;
      hundredSeen = true;
    } else if (c == kTen) {
      sum += (current == 0 ? 1 : current) * 10;
      current = 0;
      tenSeen = true;
    } else if (c == kZero) {
      current = 0;
      zeroSeen = true;
    } else if (const int d = digitValue(c); d >= 0) {
      current = d;
    } else {
      return 0;
    }
    if (sum > kMaxScore) return 0;  // the sum never shrinks
  }
  if (current > 0) {
    // 一百五 is 150: a digit after a bare hundred counts tens.
    sum += hundredSeen && !tenSeen && !zeroSeen ? current * 10 : current;
  }
  return sum > kMaxScore ? 0 : sum;
}

}  // namespace

std::string filterAndCorrectScoreText(std::string_view text) {
  std::string out;
  bool numeralWritten = false;
  int rejectedInRow = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t numeral = numeralOf(utf8::next(text, pos));
    if (numeral != 0) {
      utf8::append(out, numeral);
      numeralWritten = true;
      rejectedInRow = 0;
    } else if (numeralWritten && ++rejectedInRow > 2) {
      break;
    }
  }
  return out;
}

int parseOralScore(std::string_view numerals) {
  std::u32string cps;
  bool allDigits = true;
  for (std::size_t pos = 0; pos < numerals.size();) {
    const char32_t c = utf8::next(numerals, pos);
    cps += c;
    allDigits = allDigits && digitValue(c) >= 0;
  }
  if (cps.empty()) return 0;
  return allDigits ? positionalValue(cps) : valueWithUnits(cps);
}

std::optional<int> tryParseAsScoreStrict(std::string_view context) {
  const std::string filtered = filterAndCorrectScoreText(context);
  if (filtered.empty()) return std::nullopt;
  const int score = parseOralScore(filtered);
  if (score < 1 || score > kMaxScore) return std::nullopt;
  return score;
}

}  // namespace quorvel::names
