/*
 * Looks up the readings of characters, splits them into initial, final and tone, and scores how
 * alike two syllables sound. The three part scores run from 0 to 100, and similarity() weighs them
 * into one value from 0 to 1. Initials are compared through a fixed table of confusable pairs,
 * finals by edit distance, and tones by how far apart their numbers are.
 */
#include "names/pinyin.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "names/pinyin_table.h"
#include "utils/utf8.h"

namespace quorvel::names {
namespace {

// Tried in this order, so that "zh" is found before "z".
constexpr std::array<std::string_view, 23> kPinyinInitials = {"zh", "ch", "sh", "b", "p", "m", "f", "d",
                                                              "t",  "n",  "l",  "g", "k", "h", "j", "q",
                                                              "x",  "r",  "z",  "c", "s", "y", "w"};

// Scores of initials that recognisers and speakers confuse, keyed "a-b" in both orders.
const std::unordered_map<std::string, double>& similarInitials() {
  // Built on the first call and then shared; the language makes this initialisation thread-safe.
  static const auto table = [] {
    struct Pair {
      std::string_view a, b;
      double score;
    };
    constexpr Pair pairs[] = {
        {"z", "zh", 92}, {"c", "ch", 92}, {"s", "sh", 92}, {"n", "l", 90},  {"w", "m", 85},
        {"f", "h", 82},  {"r", "l", 80},  {"j", "q", 80},  {"j", "x", 80},  {"b", "p", 75},
        {"d", "t", 75},  {"g", "k", 75},  {"y", "j", 65},  {"x", "sh", 65}, {"h", "k", 60},
    };
    std::unordered_map<std::string, double> m;
    for (const auto& p : pairs) {
      m.emplace(std::string(p.a) + "-" + std::string(p.b), p.score);
      m.emplace(std::string(p.b) + "-" + std::string(p.a), p.score);
    }
    return m;
  }();
  return table;
}

double substitutionCost(char x, char y) {
  if (x == y) return 0;
  // The finals "u" and "v" are thus 0.2 edits apart and score 80, where any other single-letter
  // swap scores 0.
  if ((x == 'u' && y == 'v') || (x == 'v' && y == 'u')) return 0.2;
  return 1;
}

}  // namespace

PinyinPart parsePinyinString(std::string_view s) {
  PinyinPart p;
  // back() below needs at least one character.
  if (s.empty()) return p;
  // Only 1 to 5 count as a tone; any other last character stays in the final and Tone stays 0.
  if (s.back() >= '1' && s.back() <= '5') {
    p.Tone = s.back() - '0';
    s.remove_suffix(1);
  }
  const auto initial = std::ranges::find_if(kPinyinInitials, [&](std::string_view i) { return s.starts_with(i); });
  if (initial != kPinyinInitials.end()) p.Initial = *initial;
  // Without an initial its size is 0, so the whole syllable becomes the final, as with "an".
  p.Final = s.substr(p.Initial.size());
  p.Raw = s;
  return p;
}

std::vector<PinyinPart> getPinyinVariants(char32_t c) {
  std::vector<PinyinPart> out;
  std::string_view readings = tonedReadings(c);
  while (!readings.empty()) {
    const std::size_t space = readings.find(' ');
    out.push_back(parsePinyinString(readings.substr(0, space)));
    // The last reading has no space after it; the view is then emptied, which ends the loop.
    readings = space == std::string_view::npos ? std::string_view() : readings.substr(space + 1);
  }
  return out;
}

PinyinPart getPrimaryPinyin(char32_t c) {
  if (!isHan(c)) return {};
  const std::string_view readings = tonedReadings(c);
  if (readings.empty()) return {};
  return parsePinyinString(readings.substr(0, readings.find(' ')));
}

std::string TonelessPinyin(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::string_view reading = plainReading(utf8::next(text, pos));
    if (reading.empty()) continue;
    // The space goes in front of a reading and not after it, so skipped characters leave no double
    // or trailing spaces.
    if (!out.empty()) out += ' ';
    out += reading;
  }
  return out;
}

double getInitialScore(std::string_view a, std::string_view b) {
  if (a == b) return 100;
  std::string key;
  key.reserve(a.size() + b.size() + 1);
  key.append(a).append("-").append(b);
  const auto& table = similarInitials();
  const auto it = table.find(key);
  // A pair not in the table scores 0, and so does an empty initial against any other.
  return it == table.end() ? 0 : it->second;
}

double getFinalScore(std::string_view a, std::string_view b) {
  if (a == b) return 100;
  const double d = vowelWeightedLevenshtein(a, b);
  const std::size_t m = std::max(a.size(), b.size());
  if (m == 0) return 100;
  // Divided by the longer length: "ang" against "an" is one edit in three letters, about 66.7.
  return std::max(0.0, (1 - d / static_cast<double>(m)) * 100);
}

double getToneScore(int a, int b) {
  if (a == b) return 100;
  // Checked before the neighbour rule, so an unknown tone against tone 1 gives 80 and not 60.
  if (a == 0 || b == 0) return 80;
  if (a - b == 1 || b - a == 1) return 60;
  return 20;
}

double vowelWeightedLevenshtein(std::string_view s, std::string_view t) {
  // Two rows of the classic table are enough.
  std::vector<double> prev(t.size() + 1), cur(t.size() + 1);
  // Row 0: reaching the first j letters of `t` from nothing takes j insertions.
  for (std::size_t j = 0; j <= t.size(); ++j) prev[j] = static_cast<double>(j);
  for (std::size_t i = 1; i <= s.size(); ++i) {
    cur[0] = static_cast<double>(i);
    for (std::size_t j = 1; j <= t.size(); ++j) {
      const double edit = std::min(prev[j] + 1, cur[j - 1] + 1);
      cur[j] = std::min(edit, prev[j - 1] + substitutionCost(s[i - 1], t[j - 1]));
    }
    std::swap(prev, cur);
  }
  // The last swap left the finished row in `prev`. With an empty `s` this is still row 0, so the
  // result is the length of `t`.
  return prev[t.size()];
}

double similarity(const PinyinPart& a, const PinyinPart& b) {
  const double i = getInitialScore(a.Initial, b.Initial);
  const double f = getFinalScore(a.Final, b.Final);
  const double t = getToneScore(a.Tone, b.Tone);
  // "zhang1" against "zang1" has 92 for the initial and 100 for the rest: 40 + 36.8 + 20 = 96.8,
  // so 0.968.
  return ((f * 0.4 + i * 0.4) + 0.2 * t) / 100;
}

}  // namespace quorvel::names
