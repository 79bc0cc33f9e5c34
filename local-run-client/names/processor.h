#pragma once
// The name engine of one capture run: finds roster names in recognised text by
// how they sound, and in score mode the score said after each.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "names/extract_result.h"
#include "names/pinyin.h"

namespace quorvel::names {

// Entry modes.
inline constexpr int kSymbolMode = 0;  // names only
inline constexpr int kScoreMode = 1;   // a name, then its score

// Similarities are kept until the cache holds this many; later ones are
// computed every time.
inline constexpr std::size_t kSimCacheLimit = 200000;

// A syllable as the index of its PinyinPart in the processor's syllable table.
using SyllableId = std::uint32_t;

struct NameCandidate {
  std::string StandardName;
  int Length = 0;  // in code points
  // Per character, all its readings; empty for a character without one.
  std::vector<std::vector<SyllableId>> CharPinyins;
};

struct nameEntity {
  std::string StandardName;
  int StartIdx = 0;  // code points into the text
  int EndIdx = 0;    // one past the last character
  double Score = 0;
  int Length = 0;
  std::vector<std::string> Candidates;

  bool operator==(const nameEntity&) const = default;
};

// The similarity a window needs to be taken for a name of `k` characters.
double getThresholdByLen(int k);

// Non-overlapping entities, earliest start first, then the longest window.
// Score mode also drops a name that starts right where the previous one ends.
std::vector<nameEntity> resolveOverlaps(std::vector<nameEntity> entities, int mode);

class AsrResultProcessor {
 public:
  // `names` in roster order, repeats allowed. `simCacheLimit` is for tests.
  explicit AsrResultProcessor(std::span<const std::string> names, std::size_t simCacheLimit = kSimCacheLimit);

  // The records of one utterance (several texts are joined with a space).
  std::vector<ExtractResult> ProcessStream(std::span<const std::string> texts, int mode);

  // Appends `text` to the stream buffer and returns the records that are
  // complete; a name still waiting for its score stays in the buffer.
  std::vector<ExtractResult> FeedSegment(std::string_view text, int mode);
  // The names the last FeedSegment in score mode found without a score it
  // could read, in order of appearance, each once.
  const std::vector<std::string>& namesWithoutScore() const { return namesWithoutScore_; }

  std::vector<nameEntity> extractNameEntities(std::u32string_view text);
  std::vector<ExtractResult> buildRecordsByMode(std::span<const nameEntity> entities, std::u32string_view text,
                                                int mode) const;

  std::span<const std::size_t> candidatesByLen(int k) const;
  std::vector<std::string> candidateNames(std::size_t candidate) const;

  const std::vector<NameCandidate>& candidates() const { return candidates_; }
  int maxNameLen() const { return maxNameLen_; }
  const std::string& streamBuffer() const { return streamBuffer_; }
  std::size_t simCacheSize() const { return simCacheSize_; }
  std::size_t primaryPinyinCacheSize() const { return primaryPinyinCache_.size(); }

  SyllableId primaryPinyin(char32_t c);
  const PinyinPart& syllable(SyllableId id) const { return syllables_[id]; }
  // The cached similarity of text syllable `a` and roster syllable `b`.
  double charSimilarity(SyllableId a, SyllableId b);
  double maxSimilarity(std::span<const SyllableId> window, const NameCandidate& candidate);

 private:
  SyllableId intern(const PinyinPart& part);

  std::vector<NameCandidate> candidates_;
  std::vector<std::vector<std::size_t>> byLen_;
  int maxNameLen_ = 0;
  std::string streamBuffer_;
  std::vector<std::string> namesWithoutScore_;
  std::unordered_map<std::size_t, std::vector<std::size_t>> homophoneOf_;

  // Every distinct syllable met, roster syllables first: ids below
  // rosterSyllables_ are the only ones a roster name uses.
  std::vector<PinyinPart> syllables_;
  std::unordered_map<std::string, SyllableId> syllableIds_;
  SyllableId rosterSyllables_ = 0;

  // The similarity cache, keyed by (text syllable, roster syllable): one row
  // per text syllable, allocated when first needed, with a slot per roster
  // syllable. A dense row is far cheaper to look up than a hashed pair.
  std::vector<std::vector<double>> simCache_;
  std::size_t simCacheSize_ = 0;
  std::size_t simCacheLimit_;
  std::unordered_map<char32_t, SyllableId> primaryPinyinCache_;
};

AsrResultProcessor NewAsrResultProcessor(std::span<const std::string> names);

}  // namespace quorvel::names
