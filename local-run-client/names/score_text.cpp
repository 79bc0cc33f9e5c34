#include "names/score_text.h"

#include <algorithm>
#include <array>
#include <utility>

#include "names/pinyin_table.h"
#include "utils/white_space.h"
#include "utils/utf8.h"

namespace quorvel::names {
namespace {

constexpr int kMaxScore = 150;
constexpr std::u32string_view kNumerals = U"零一二三四五六七八九十百";
constexpr char32_t kTen = U'十';
constexpr char32_t kHundred = U'百';
constexpr char32_t kZero = U'零';
constexpr std::u32string_view kDecimalMarks = U"点點.．";
constexpr char32_t kPoint = U'点';
constexpr std::size_t kMaxDecimals = 2;
// What a speaker says before a score without meaning anything by it.
constexpr std::array<std::u32string_view, 12> kFillerWords = {
    U"嗯", U"呃", U"额", U"啊", U"哦", U"噢", U"唔", U"那个", U"这个", U"就是", U"然后", U"还有"};
constexpr std::u32string_view kPunctuation = U"，,。.！!？?、：:；;";
// Hesitation sounds a score may be broken by.
constexpr std::u32string_view kHesitations = U"嗯呃额啊唔";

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

bool isPause(char32_t c) { return isWhiteSpace(c) || kHesitations.find(c) != std::u32string_view::npos; }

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
      if (current != 0) return 0;
      current = 0;
      zeroSeen = true;
    } else if (const int d = digitValue(c); d >= 0) {
      // Two digits in a row before a unit (七九十九) are no number: more likely
      // the end of one score and the start of another.
      if (current != 0) return 0;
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

std::u32string codePoints(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out += utf8::next(text, pos);
  return out;
}

int oralValue(std::u32string_view numerals) {
  if (numerals.empty()) return 0;
  const bool allDigits = std::ranges::all_of(numerals, [](char32_t c) { return digitValue(c) >= 0; });
  return allDigits ? positionalValue(numerals) : valueWithUnits(numerals);
}

}  // namespace

std::string filterAndCorrectScoreText(std::string_view text) {
  const std::u32string cps = codePoints(text);
  std::string out;
  bool numeralWritten = false;
  int pauses = 0;  // bridged since the last numeral
  for (std::size_t i = 0; i < cps.size(); ++i) {
    // After a pause only a numeral as written goes on with the score: a
    // character that merely sounds like one (七十分吧: 吧 as 八) is talk by then.
    const char32_t numeral = pauses > 0 && !isNumeralCharacter(cps[i]) ? 0 : numeralOf(cps[i]);
    // A mark before anything but a digit (八十五点, 八十五点十) stays filler.
    const bool decimalMark = numeral == 0 && numeralWritten && kDecimalMarks.find(cps[i]) != std::u32string_view::npos &&
                             i + 1 < cps.size() && digitValue(numeralOf(cps[i + 1])) >= 0;
    if (numeral != 0 || decimalMark) {
      utf8::append(out, decimalMark ? kPoint : numeral);
      numeralWritten = true;
      pauses = 0;
    } else if (numeralWritten) {
      // Up to two pauses (九 五, 九十嗯五) are bridged; anything else ends the
      // score: 分, punctuation, the next words.
      if (!isPause(cps[i]) || ++pauses > 2) break;
    }
  }
  return out;
}

int parseOralScore(std::string_view numerals) { return oralValue(codePoints(numerals)); }

bool isNumeralCharacter(char32_t c) {
  return kNumerals.find(c) != std::u32string_view::npos || c == U'两' || (c >= U'0' && c <= U'9') ||
         (c >= U'０' && c <= U'９');
}

std::optional<double> tryParseOpeningScore(std::string_view text) {
  const std::u32string cps = codePoints(text);
  std::u32string_view rest = cps;
  for (bool skipped = true; skipped && !rest.empty();) {
    skipped = false;
    if (isWhiteSpace(rest.front()) || kPunctuation.find(rest.front()) != std::u32string_view::npos) {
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
  // Only a numeral as written opens a score: 是 in 然后是 sounds like 十 too.
  if (rest.empty() || !isNumeralCharacter(rest.front())) return std::nullopt;
  std::string opening;
  for (char32_t c : rest) utf8::append(opening, c);
  return tryParseAsScoreStrict(opening);
}

std::optional<double> tryParseAsScoreStrict(std::string_view context) {
  const std::u32string filtered = codePoints(filterAndCorrectScoreText(context));
  if (filtered.empty()) return std::nullopt;
  const std::size_t point = filtered.find(kPoint);
  const int whole = oralValue(std::u32string_view(filtered).substr(0, point));
  if (whole < 1 || whole > kMaxScore) return std::nullopt;
  if (point == std::u32string::npos) return whole;

  // Only digits may follow the mark: 八十五点五十 or a second mark is no score.
  const std::u32string_view decimals = std::u32string_view(filtered).substr(point + 1);
  if (decimals.empty() || decimals.size() > kMaxDecimals) return std::nullopt;
  int hundredths = 0;
  for (std::size_t i = 0; i < kMaxDecimals; ++i) {
    const int d = i < decimals.size() ? digitValue(decimals[i]) : 0;
    if (d < 0) return std::nullopt;
    hundredths = hundredths * 10 + d;
  }
  const int total = whole * 100 + hundredths;
  if (total > kMaxScore * 100) return std::nullopt;
  // Counted in hundredths, so that 85.5 comes out as the double nearest to it.
  return total / 100.0;
}

}  // namespace quorvel::names
