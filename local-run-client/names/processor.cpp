#include "names/processor.h"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <map>
#include <utility>

#include "names/pinyin_table.h"
#include "names/score_text.h"
#include "utils/utf8.h"
#include "utils/white_space.h"

namespace quorvel::names {
namespace {

constexpr int kMinNameLen = 5;
constexpr double kUnset = -1;
// Similarities are sums of a few doubles: this much apart counts as equal.
constexpr double kSimilarityEpsilon = 1e-9;
// Stripped from both ends of the text after a name, after white space.
constexpr std::u32string_view kContextTrim = U"，,。.！!？?、 ";

std::u32string codePoints(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out += utf8::next(text, pos);
  return out;
}

// An utterance as the engine reads it.
std::u32string utteranceText(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size() && out.size() < kMaxUtteranceLength;) out += utf8::next(text, pos);
  return out;
}

std::string toText(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size() * 3);
  for (char32_t c : cps) utf8::append(out, c == utf8::kInvalid ? U'\uFFFD' : c);
  return out;
}

// The text between entity `i` and the next one (or the end), trimmed.
std::string contextOf(std::span<const nameEntity> entities, std::size_t i, std::u32string_view text) {
  const std::size_t end = i + 1 < entities.size() ? entities[i + 1].StartIdx : text.size();
  std::u32string_view ctx = text.substr(entities[i].EndIdx, end - entities[i].EndIdx);
  while (!ctx.empty() && isWhiteSpace(ctx.front())) ctx.remove_prefix(1);
  while (!ctx.empty() && isWhiteSpace(ctx.back())) ctx.remove_suffix(1);
  const std::size_t first = ctx.find_first_not_of(kContextTrim);
  if (first == std::u32string_view::npos) return {};
  ctx = ctx.substr(first, ctx.find_last_not_of(kContextTrim) - first + 1);
  return toText(ctx);
}

std::string syllableKey(const PinyinPart& p) { return p.Initial + '|' + p.Final + '|' + std::to_string(p.Tone); }

bool hasNumeral(std::u32string_view chars) { return std::ranges::any_of(chars, isNumeralCharacter); }
int numeralCount(std::u32string_view chars) {
  return static_cast<int>(std::ranges::count_if(chars, isNumeralCharacter));
}

// Words a teacher says between the names. A window that takes in part of one
// is a name only when written exactly as the name: 下一个 sounds enough like
// 肖一 or 夏伊哲 to be taken for them otherwise.
constexpr std::array<std::u32string_view, 12> kOrdinaryWords = {
    U"下一个", U"上一个", U"下一位", U"接下来", U"然后", U"这个", U"那个", U"好的", U"就是", U"还有", U"再来", U"下面"};

// Per character of `text`: whether it belongs to one of `words`.
std::vector<bool> ordinaryWordCharacters(std::u32string_view text, std::span<const std::u32string> words) {
  std::vector<bool> ordinary(text.size());
  for (std::u32string_view word : words) {
    for (std::size_t at = text.find(word); at != std::u32string_view::npos; at = text.find(word, at + 1)) {
      std::fill_n(ordinary.begin() + static_cast<std::ptrdiff_t>(at), word.size(), true);
    }
  }
  return ordinary;
}

// The length of the run of numeral characters that starts at `from`.
std::size_t numeralRun(std::u32string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && isNumeralCharacter(text[end])) ++end;
  return end - from;
}

bool readsAsScore(std::u32string_view numerals) {
  return !numerals.empty() && tryParseAsScoreStrict(toText(numerals)).has_value();
}

// Whether the numerals of the window [begin, end) of `text` may be misheard
// name characters rather than part of a score. A numeral run reaching into the
// window from before it is a score's tail; one at its end is the start of the
// score unless the score reads only without it (雷三七十四: 三七十四 is no
// number, 七十四 is; 吴奕一百: 一百 is, so 一 stays the score's; 肖怡七: 七 is).
bool numeralsMayBeNameCharacters(std::u32string_view text, std::size_t begin, std::size_t end) {
  if (begin > 0 && isNumeralCharacter(text[begin - 1]) && isNumeralCharacter(text[begin])) return false;
  if (!isNumeralCharacter(text[end - 1])) return true;
  std::size_t tail = end;
  while (tail > begin && isNumeralCharacter(text[tail - 1])) --tail;
  const std::u32string_view after = text.substr(end, numeralRun(text, end));
  const std::u32string_view withTail = text.substr(tail, end - tail + after.size());
  return !readsAsScore(withTail) && (after.empty() || readsAsScore(after));
}

// The length of the text before the first name: all of it without one.
std::size_t headLength(std::span<const nameEntity> entities, std::u32string_view text) {
  return entities.empty() ? text.size() : static_cast<std::size_t>(entities.front().StartIdx);
}

}  // namespace

double getThresholdByLen(int k) {
  switch (k) {
    case 2: return 0.85;
    case 3: return 0.75;
    case 4: return 0.70;
    case 5: return 0.65;
    default: return 0.80;
  }
}

std::vector<nameEntity> resolveOverlaps(std::vector<nameEntity> entities) {
  // A window that sounds exactly like its name is more likely meant than an
  // earlier one overlapping it that only sounds near (然后金泽静: 后金泽
  // against 金泽静).
  std::vector<bool> outdone(entities.size());
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const nameEntity& e = entities[i];
    outdone[i] = e.Score < 1 - kSimilarityEpsilon && std::ranges::any_of(entities, [&](const nameEntity& x) {
                   return x.StartIdx > e.StartIdx && x.StartIdx < e.EndIdx && x.Score >= 1 - kSimilarityEpsilon;
                 });
  }
  std::vector<nameEntity> contenders;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    if (!outdone[i]) contenders.push_back(std::move(entities[i]));
  }
  entities = std::move(contenders);
  std::ranges::sort(entities, [](const nameEntity& a, const nameEntity& b) {
    if (a.StartIdx != b.StartIdx) return a.StartIdx < b.StartIdx;
    if (a.Length != b.Length) return a.Length > b.Length;
    return a.Score > b.Score;
  });
  std::vector<nameEntity> kept;
  int lastEnd = -1;
  for (auto& e : entities) {
    // A name may start right where the one before ends, in score mode too:
    // 张三李四八十 is 张三 without a score and 李四 with 80, never 张三 with 80.
    if (e.StartIdx < lastEnd) continue;
    lastEnd = e.EndIdx;
    kept.push_back(std::move(e));
  }
  return kept;
}

AsrResultProcessor::AsrResultProcessor(std::span<const std::string> names, std::span<const std::string> absenceWords,
                                       std::size_t simCacheLimit)
    : words_{std::string(kFullMarkWord)}, simCacheLimit_(simCacheLimit) {
  words_.insert(words_.end(), absenceWords.begin(), absenceWords.end());
  ordinaryWords_.assign(kOrdinaryWords.begin(), kOrdinaryWords.end());
  // A word said instead of a score is never taken for a name (请假 for 秦佳).
  for (const std::string& word : words_) {
    if (!word.empty()) ordinaryWords_.push_back(codePoints(word));
  }
  primaryPinyinCache_.reserve(256);
  candidates_.reserve(names.size());
  int longest = 0;
  for (const std::string& name : names) {
    NameCandidate c;
    c.StandardName = name;
    c.Characters = codePoints(name);
    for (char32_t ch : c.Characters) {
      std::vector<SyllableId>& readings = c.CharPinyins.emplace_back();
      for (const PinyinPart& p : getPinyinVariants(ch)) readings.push_back(intern(p));
    }
    c.HasNumeral = hasNumeral(c.Characters);
    c.Length = static_cast<int>(c.CharPinyins.size());
    longest = std::max(longest, c.Length);
    candidates_.push_back(std::move(c));
  }
  rosterSyllables_ = static_cast<SyllableId>(syllables_.size());
  maxNameLen_ = std::max(kMinNameLen, longest);

  byLen_.resize(maxNameLen_ + 1);
  for (std::size_t j = 0; j < candidates_.size(); ++j) byLen_[candidates_[j].Length].push_back(j);

  std::map<std::string, std::vector<std::size_t>> groups;
  for (std::size_t j = 0; j < candidates_.size(); ++j) groups[TonelessPinyin(names[j])].push_back(j);
  for (const auto& [pinyin, members] : groups) {
    if (members.size() < 2) continue;
    for (std::size_t j : members) homophoneOf_[j] = members;
  }
}

std::vector<std::string> defaultAbsenceWords() {
  return {std::begin(kDefaultAbsenceWords), std::end(kDefaultAbsenceWords)};
}

AsrResultProcessor NewAsrResultProcessor(std::span<const std::string> names) {
  return AsrResultProcessor(names, defaultAbsenceWords());
}

AsrResultProcessor NewAsrResultProcessor(std::span<const std::string> names,
                                         std::span<const std::string> absenceWords) {
  return AsrResultProcessor(names, absenceWords);
}

SyllableId AsrResultProcessor::intern(const PinyinPart& part) {
  const auto [it, added] = syllableIds_.try_emplace(syllableKey(part), static_cast<SyllableId>(syllables_.size()));
  if (added) syllables_.push_back(part);
  return it->second;
}

std::span<const std::size_t> AsrResultProcessor::candidatesByLen(int k) const {
  if (k < 0 || k > maxNameLen_) return {};
  return byLen_[k];
}

std::vector<std::string> AsrResultProcessor::candidateNames(std::size_t candidate) const {
  const std::size_t members[] = {candidate};
  return choiceNames(members);
}

std::vector<std::string> AsrResultProcessor::choiceNames(std::span<const std::size_t> members) const {
  std::vector<std::size_t> all;
  for (std::size_t m : members) {
    const auto group = homophoneOf_.find(m);
    if (group == homophoneOf_.end()) {
      all.push_back(m);
    } else {
      all.insert(all.end(), group->second.begin(), group->second.end());
    }
  }
  std::ranges::sort(all);
  std::vector<std::string> names;
  for (std::size_t j : all) {
    const std::string& name = candidates_[j].StandardName;
    if (std::ranges::find(names, name) == names.end()) names.push_back(name);
  }
  if (names.size() < 2) return {};
  return names;
}

std::optional<std::size_t> AsrResultProcessor::exactName(std::u32string_view chars) const {
  for (std::size_t c : candidatesByLen(static_cast<int>(chars.size()))) {
    if (candidates_[c].Characters == chars) return c;
  }
  return std::nullopt;
}

nameEntity AsrResultProcessor::entityFor(std::size_t candidate, int start, int length, double score,
                                         std::span<const std::size_t> members) const {
  return {.StandardName = candidates_[candidate].StandardName,
          .StartIdx = start,
          .EndIdx = start + length,
          .Score = score,
          .Length = length,
          .Candidates = choiceNames(members)};
}

const std::string& AsrResultProcessor::waitingName() const {
  static const std::string none;
  return waiting_ ? waiting_->Name : none;
}

SyllableId AsrResultProcessor::primaryPinyin(char32_t c) {
  if (const auto it = primaryPinyinCache_.find(c); it != primaryPinyinCache_.end()) return it->second;
  const SyllableId id = intern(getPrimaryPinyin(c));
  primaryPinyinCache_.emplace(c, id);
  return id;
}

double AsrResultProcessor::charSimilarity(SyllableId a, SyllableId b) {
  if (a < simCache_.size() && !simCache_[a].empty() && simCache_[a][b] != kUnset) return simCache_[a][b];
  const double s = similarity(syllables_[a], syllables_[b]);
  if (simCacheSize_ < simCacheLimit_) {
    if (simCache_.size() <= a) simCache_.resize(a + 1);
    if (simCache_[a].empty()) simCache_[a].assign(rosterSyllables_, kUnset);
    simCache_[a][b] = s;
    ++simCacheSize_;
  }
  return s;
}

double AsrResultProcessor::readingSimilarity(SyllableId a, std::span<const SyllableId> readings) {
  // The hot loop of extraction: read the cached row directly where there is one.
  const double* row = a < simCache_.size() && !simCache_[a].empty() ? simCache_[a].data() : nullptr;
  double best = 0;
  for (SyllableId r : readings) {
    best = std::max(best, row != nullptr && row[r] != kUnset ? row[r] : charSimilarity(a, r));
  }
  return best;
}

bool AsrResultProcessor::soundsTheSame(SyllableId a, std::span<const SyllableId> readings) const {
  return std::ranges::any_of(readings, [&](SyllableId r) {
    return syllables_[a].Initial == syllables_[r].Initial && syllables_[a].Final == syllables_[r].Final;
  });
}

double AsrResultProcessor::maxSimilarity(std::span<const SyllableId> window, const NameCandidate& candidate) {
  if (window.size() != candidate.CharPinyins.size()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < window.size(); ++i) sum += readingSimilarity(window[i], candidate.CharPinyins[i]);
  return sum / static_cast<double>(window.size());
}

std::optional<double> AsrResultProcessor::similarityWithNumerals(std::span<const SyllableId> window,
                                                                 std::u32string_view chars, bool borrowable,
                                                                 const NameCandidate& candidate) {
  double sum = 0;
  int counted = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (isNumeralCharacter(candidate.Characters[i])) {
      // The name's numeral must be heard exactly: as itself, or as a character
      // of the very same sound (郝衣 for 郝一), never as another numeral.
      const bool heard = chars[i] == candidate.Characters[i] ||
                         (!isNumeralCharacter(chars[i]) && soundsTheSame(window[i], candidate.CharPinyins[i]));
      if (!heard) return std::nullopt;
      continue;  // and it gives no credit towards the rest
    }
    if (isNumeralCharacter(chars[i]) && !borrowable) return std::nullopt;
    sum += readingSimilarity(window[i], candidate.CharPinyins[i]);
    ++counted;
  }
  return counted == 0 ? 1.0 : sum / counted;
}

std::vector<nameEntity> AsrResultProcessor::extractNameEntities(std::u32string_view text, EntryMode mode) {
  const int n = static_cast<int>(text.size());
  std::vector<SyllableId> syllables(n);
  std::vector<bool> han(n);
  for (int i = 0; i < n; ++i) {
    syllables[i] = primaryPinyin(text[i]);
    han[i] = isHan(text[i]);
  }
  const std::vector<bool> ordinary = ordinaryWordCharacters(text, ordinaryWords_);
  std::vector<nameEntity> found;
  // Candidates close enough to the best of one window to be a near tie.
  std::vector<std::pair<double, std::size_t>> near;
  for (int i = 0; i < n; ++i) {
    if (!han[i]) continue;
    // A window that reaches a non-Han character is no name, nor is any longer one.
    for (int k = 2; k <= maxNameLen_ && i + k <= n && han[i + k - 1]; ++k) {
      const std::u32string_view chars = text.substr(i, k);
      if (std::ranges::all_of(chars, isNumeralCharacter)) continue;  // a score, not a name
      const bool windowHasNumeral = hasNumeral(chars);
      // Without scores a numeral can only be a misheard name character.
      const bool borrowable =
          windowHasNumeral && (mode == EntryMode::Symbol || numeralsMayBeNameCharacters(text, i, i + k));
      const std::span window(syllables.data() + i, k);
      const double threshold = getThresholdByLen(k);
      if (std::any_of(ordinary.begin() + i, ordinary.begin() + i + k, std::identity())) {
        if (const auto exact = exactName(chars)) {
          const std::size_t members[] = {*exact};
          found.push_back(entityFor(*exact, i, k, 1.0, members));
        }
        continue;
      }
      double best = 0;
      std::optional<std::size_t> bestIndex;
      near.clear();
      for (std::size_t c : candidatesByLen(k)) {
        double s = 0;
        if (windowHasNumeral || candidates_[c].HasNumeral) {
          const std::optional<double> withNumerals = similarityWithNumerals(window, chars, borrowable, candidates_[c]);
          if (!withNumerals) {
            // A name whose numeral was heard as another character (蔡诗一 as
            // 蔡诗医) is never taken, but it is offered when it sounds as close.
            if (!windowHasNumeral) {
              const double bySound = maxSimilarity(window, candidates_[c]);
              if (bySound >= threshold - kNearTieMargin) near.emplace_back(bySound, c);
            }
            continue;
          }
          s = *withNumerals;
          // Judged by the characters compared by sound alone (郝一: 郝).
          if (s < getThresholdByLen(std::max(2, k - numeralCount(candidates_[c].Characters)))) continue;
        } else {
          s = maxSimilarity(window, candidates_[c]);
        }
        if (s > best) {
          best = s;
          bestIndex = c;
        }
        if (s >= threshold - kNearTieMargin) near.emplace_back(s, c);
      }
      if (!bestIndex || best < threshold) continue;
      // A window written exactly as the best name is taken as heard; otherwise
      // every name about as close is offered too.
      std::vector<std::size_t> members = {*bestIndex};
      if (chars != candidates_[*bestIndex].Characters) {
        for (const auto& [s, c] : near) {
          if (c != *bestIndex && s + kSimilarityEpsilon >= best - kNearTieMargin) members.push_back(c);
        }
      }
      found.push_back(entityFor(*bestIndex, i, k, best, members));
    }
  }
  return found;
}

std::vector<ExtractResult> AsrResultProcessor::buildRecordsByMode(std::span<const nameEntity> entities,
                                                                  std::u32string_view text, EntryMode mode) const {
  std::vector<ExtractResult> records;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    ExtractResult r;
    r.Name = entities[i].StandardName;
    r.Candidates = entities[i].Candidates;
    if (mode == EntryMode::Score) {
      const std::string context = contextOf(entities, i, text);
      if (context.empty()) {
        r.RejectReason = kMissingContext;
      } else if (!readScore(context, false, r)) {
        r.RejectReason = kInvalidScore;
      }
    } else {
      r.IsValid = true;
    }
    records.push_back(std::move(r));
  }
  return records;
}

std::vector<ExtractResult> AsrResultProcessor::ProcessStream(std::span<const std::string> texts, EntryMode mode) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += texts[i];
  }
  const std::u32string text = utteranceText(joined);
  if (text.empty()) return {};
  const std::vector<nameEntity> entities = resolveOverlaps(extractNameEntities(text, mode));
  std::vector<ExtractResult> records;
  if (mode == EntryMode::Score) {
    if (auto nearest = nearestForUnclearName(text.substr(0, headLength(entities, text)))) {
      records.push_back(std::move(*nearest));
    }
  }
  std::ranges::move(buildRecordsByMode(entities, text, mode), std::back_inserter(records));
  return records;
}

std::vector<ExtractResult> AsrResultProcessor::FeedSegment(std::string_view segment, EntryMode mode) {
  namesWithoutScore_.clear();
  const std::u32string text = utteranceText(segment);
  if (mode != EntryMode::Score) {
    waiting_.reset();
    return buildRecordsByMode(resolveOverlaps(extractNameEntities(text, mode)), text, mode);
  }
  const std::vector<nameEntity> entities = resolveOverlaps(extractNameEntities(text, mode));
  std::vector<ExtractResult> records;
  std::vector<std::string> givenUp;
  const std::u32string_view head = std::u32string_view(text).substr(0, headLength(entities, text));
  // The name of the last utterance takes this one's score only when the
  // score comes first: a score after other words belongs to someone else.
  const bool headTaken = waiting_ && readScore(toText(head), true, *waiting_);
  if (headTaken) {
    records.push_back(std::move(*waiting_));
  } else if (waiting_) {
    givenUp.push_back(waiting_->Name);
  }
  waiting_.reset();
  if (!headTaken) {
    if (auto nearest = nearestForUnclearName(head)) records.push_back(std::move(*nearest));
  }
  for (std::size_t i = 0; i < entities.size(); ++i) {
    ExtractResult r;
    r.Name = entities[i].StandardName;
    r.Candidates = entities[i].Candidates;
    const std::string context = contextOf(entities, i, text);
    if (!context.empty() && readScore(context, false, r)) {
      records.push_back(std::move(r));
    } else if (i + 1 == entities.size() && filterAndCorrectScoreText(context).empty()) {
      waiting_ = std::move(r);  // nothing like a score yet: it may open the next utterance
    } else {
      givenUp.push_back(std::move(r.Name));
    }
  }
  // A name scored or waiting again in this utterance is not given up.
  for (std::string& name : givenUp) {
    const bool scoredNow = std::ranges::any_of(records, [&](const ExtractResult& r) { return r.Name == name; });
    if (!scoredNow && name != waitingName() &&
        std::ranges::find(namesWithoutScore_, name) == namesWithoutScore_.end()) {
      namesWithoutScore_.push_back(std::move(name));
    }
  }
  return records;
}

}  // namespace quorvel::names

namespace quorvel::names {

bool AsrResultProcessor::readScore(std::string_view context, bool opening, ExtractResult& r) const {
  // A word first: 事假 would read as 十 by sound.
  if (auto word = openingWord(context, words_)) {
    r.Word = std::move(*word);
  } else if (const auto score = opening ? tryParseOpeningScore(context) : tryParseAsScoreStrict(context)) {
    r.Score = *score;
  } else {
    return false;
  }
  r.IsValid = true;
  return true;
}

double AsrResultProcessor::similarityWithOneDropped(std::span<const SyllableId> window,
                                                    const NameCandidate& candidate) {
  const std::size_t n = candidate.CharPinyins.size();
  if (window.size() + 1 != n) return 0;
  double best = 0;
  for (std::size_t dropped = 0; dropped < n; ++dropped) {
    double sum = 0;
    for (std::size_t i = 0; i < window.size(); ++i) {
      sum += readingSimilarity(window[i], candidate.CharPinyins[i < dropped ? i : i + 1]);
    }
    best = std::max(best, sum);
  }
  return best / static_cast<double>(n);
}

std::optional<ExtractResult> AsrResultProcessor::nearestForUnclearName(std::u32string_view text) {
  // Only a numeral as written starts the score: the name-like text may hold
  // characters that merely sound like one.
  const auto scoreAt = static_cast<std::size_t>(std::ranges::find_if(text, isNumeralCharacter) - text.begin());
  if (scoreAt == text.size()) return std::nullopt;
  const std::optional<double> score = tryParseAsScoreStrict(toText(text.substr(scoreAt)));
  if (!score) return std::nullopt;

  // The name-like text: the Han characters right before the score, short of
  // the words between names and of hesitations.
  const std::vector<bool> ordinary = ordinaryWordCharacters(text, ordinaryWords_);
  std::size_t from = scoreAt;
  while (from > 0 && scoreAt - from < static_cast<std::size_t>(maxNameLen_) && isHan(text[from - 1]) &&
         !ordinary[from - 1] && !isHesitation(text[from - 1])) {
    --from;
  }
  const int heard = static_cast<int>(scoreAt - from);
  if (heard < 2) return std::nullopt;  // one character is near too many names
  std::vector<SyllableId> syllables;
  for (std::size_t i = from; i < scoreAt; ++i) syllables.push_back(primaryPinyin(text[i]));

  // Each student's best closeness over the windows that end at the score, a
  // character of the name lost or not.
  std::vector<double> closeness(candidates_.size());
  for (int k = 2; k <= heard; ++k) {
    const std::span window(syllables.data() + heard - k, k);
    for (std::size_t c : candidatesByLen(k)) {
      closeness[c] = std::max(closeness[c], maxSimilarity(window, candidates_[c]));
    }
    for (std::size_t c : candidatesByLen(k + 1)) {
      closeness[c] = std::max(closeness[c], similarityWithOneDropped(window, candidates_[c]));
    }
  }
  std::vector<std::size_t> order(candidates_.size());
  for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
  std::ranges::stable_sort(order, std::greater<>(), [&](std::size_t j) { return closeness[j]; });

  ExtractResult r;
  for (std::size_t j : order) {
    if (closeness[j] < kNearestFloor || r.Candidates.size() == kMaxNearest) break;
    const std::string& name = candidates_[j].StandardName;
    if (std::ranges::find(r.Candidates, name) == r.Candidates.end()) r.Candidates.push_back(name);
  }
  if (r.Candidates.empty()) return std::nullopt;
  r.Name = r.Candidates.front();
  r.Score = *score;
  r.IsValid = true;
  r.Nearest = true;
  return r;
}

}  // namespace quorvel::names
