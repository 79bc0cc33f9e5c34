#include "names/processor.h"

#include <algorithm>
#include <map>
#include <utility>

#include "names/pinyin_table.h"
#include "names/score_text.h"
#include "utils/utf8.h"
#include "utils/white_space.h"

namespace quorvel::names {
namespace {

constexpr int kMinNameLen = 5;
// Characters kept of stream text in which no name was found.
constexpr std::size_t kUnmatchedTail = 4;
constexpr double kUnset = -1;
// Stripped from both ends of the text after a name, after white space.
constexpr std::u32string_view kContextTrim = U"，,。.！!？?、 ";

std::u32string codePoints(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out += utf8::next(text, pos);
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

std::string syllableKey(const PinyinPart& p) {
  return p.Initial + '|' + p.Final + '|' + std::to_string(p.Tone);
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

std::vector<nameEntity> resolveOverlaps(std::vector<nameEntity> entities, int mode) {
  std::ranges::sort(entities, [](const nameEntity& a, const nameEntity& b) {
    if (a.StartIdx != b.StartIdx) return a.StartIdx < b.StartIdx;
    if (a.Length != b.Length) return a.Length > b.Length;
    return a.Score > b.Score;
  });
  std::vector<nameEntity> kept;
  int lastEnd = -1;
  for (auto& e : entities) {
    const bool survives = (mode == kSymbolMode && e.StartIdx >= lastEnd) ||
                          (mode == kScoreMode && e.StartIdx > lastEnd);
    if (!survives) continue;
    lastEnd = e.EndIdx;
    kept.push_back(std::move(e));
  }
  return kept;
}

AsrResultProcessor::AsrResultProcessor(std::span<const std::string> names, std::size_t simCacheLimit)
    : simCacheLimit_(simCacheLimit) {
  primaryPinyinCache_.reserve(256);
  candidates_.reserve(names.size());
  int longest = 0;
  for (const std::string& name : names) {
    NameCandidate c;
    c.StandardName = name;
    for (std::size_t pos = 0; pos < name.size();) {
      std::vector<SyllableId>& readings = c.CharPinyins.emplace_back();
      for (const PinyinPart& p : getPinyinVariants(utf8::next(name, pos))) readings.push_back(intern(p));
    }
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

AsrResultProcessor NewAsrResultProcessor(std::span<const std::string> names) { return AsrResultProcessor(names); }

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
  const auto group = homophoneOf_.find(candidate);
  if (group == homophoneOf_.end()) return {};
  std::vector<std::string> names;
  for (std::size_t j : group->second) {
    const std::string& name = candidates_[j].StandardName;
    if (std::ranges::find(names, name) == names.end()) names.push_back(name);
  }
  if (names.size() < 2) return {};
  return names;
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

double AsrResultProcessor::maxSimilarity(std::span<const SyllableId> window, const NameCandidate& candidate) {
  if (window.size() != candidate.CharPinyins.size()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < window.size(); ++i) {
    // The hot loop of extraction: read the cached row directly where there is one.
    const SyllableId a = window[i];
    const double* row = a < simCache_.size() && !simCache_[a].empty() ? simCache_[a].data() : nullptr;
    double best = 0;
    for (SyllableId r : candidate.CharPinyins[i]) {
      best = std::max(best, row != nullptr && row[r] != kUnset ? row[r] : charSimilarity(a, r));
    }
    sum += best;
  }
  return sum / static_cast<double>(window.size());
}

std::vector<nameEntity> AsrResultProcessor::extractNameEntities(std::u32string_view text) {
  const int n = static_cast<int>(text.size());
  std::vector<SyllableId> syllables(n);
  std::vector<bool> han(n);
  for (int i = 0; i < n; ++i) {
    syllables[i] = primaryPinyin(text[i]);
    han[i] = isHan(text[i]);
  }
  std::vector<nameEntity> found;
  for (int i = 0; i < n; ++i) {
    if (!han[i]) continue;
    // A window that reaches a non-Han character is no name, nor is any longer one.
    for (int k = 2; k <= maxNameLen_ && i + k <= n && han[i + k - 1]; ++k) {
      const std::span window(syllables.data() + i, k);
      double best = 0;
      const NameCandidate* bestCandidate = nullptr;
      std::size_t bestIndex = 0;
      for (std::size_t c : candidatesByLen(k)) {
        const double s = maxSimilarity(window, candidates_[c]);
        if (s > best) {
          best = s;
          bestCandidate = &candidates_[c];
          bestIndex = c;
        }
      }
      if (bestCandidate == nullptr || best < getThresholdByLen(k)) continue;
      found.push_back({.StandardName = bestCandidate->StandardName,
                       .StartIdx = i,
                       .EndIdx = i + k,
                       .Score = best,
                       .Length = k,
                       .Candidates = candidateNames(bestIndex)});
    }
  }
  return found;
}

std::vector<ExtractResult> AsrResultProcessor::buildRecordsByMode(std::span<const nameEntity> entities,
                                                                  std::u32string_view text, int mode) const {
  std::vector<ExtractResult> records;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    ExtractResult r;
    r.Name = entities[i].StandardName;
    r.Candidates = entities[i].Candidates;
    if (mode == kScoreMode) {
      const std::string context = contextOf(entities, i, text);
      if (context.empty()) {
        r.RejectReason = kMissingContext;
      } else if (const auto score = tryParseAsScoreStrict(context)) {
        r.Score = *score;
        r.IsValid = true;
      } else {
        r.RejectReason = kInvalidScore;
      }
    } else {
      r.IsValid = true;
    }
    records.push_back(std::move(r));
  }
  return records;
}

std::vector<ExtractResult> AsrResultProcessor::ProcessStream(std::span<const std::string> texts, int mode) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += texts[i];
  }
  const std::u32string text = codePoints(joined);
  if (text.empty()) return {};
  return buildRecordsByMode(resolveOverlaps(extractNameEntities(text), mode), text, mode);
}

std::vector<ExtractResult> AsrResultProcessor::FeedSegment(std::string_view segment, int mode) {
  streamBuffer_ += segment;
  namesWithoutScore_.clear();
  const std::u32string text = codePoints(streamBuffer_);
  if (text.empty()) return {};
  const std::vector<nameEntity> entities = resolveOverlaps(extractNameEntities(text), mode);
  std::vector<ExtractResult> records;
  std::size_t consumed = 0;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const bool last = i + 1 == entities.size();
    const std::size_t next = last ? text.size() : entities[i + 1].StartIdx;
    ExtractResult r;
    r.Name = entities[i].StandardName;
    r.IsValid = true;
    r.Candidates = entities[i].Candidates;
    if (mode == kScoreMode) {
      const std::string context = contextOf(entities, i, text);
      const auto score = context.empty() ? std::nullopt : tryParseAsScoreStrict(context);
      if (!score) {
        if (std::ranges::find(namesWithoutScore_, r.Name) == namesWithoutScore_.end()) {
          namesWithoutScore_.push_back(r.Name);
        }
        continue;
      }
      r.Score = *score;
    } else if (mode != kSymbolMode || last) {
      continue;  // in symbol mode the last name waits: more of it may follow
    }
    records.push_back(std::move(r));
    consumed = next;
  }
  // Of what remains only the last name can still get its score from later
  // speech; the text before it is settled and would only be read again and
  // again. Without a name a short tail is kept, for a name cut between two
  // utterances.
  std::size_t keepFrom = consumed;
  if (consumed < text.size()) {
    const auto waiting = std::find_if(entities.rbegin(), entities.rend(),
                                      [&](const nameEntity& e) { return std::cmp_greater_equal(e.StartIdx, consumed); });
    keepFrom = waiting != entities.rend() ? static_cast<std::size_t>(waiting->StartIdx)
                                          : std::max(consumed, text.size() - std::min(text.size(), kUnmatchedTail));
  }
  if (keepFrom > 0) streamBuffer_ = toText(std::u32string_view(text).substr(keepFrom));
  return records;
}

}  // namespace quorvel::names
