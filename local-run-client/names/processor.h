#pragma once
// The name engine of one capture run: finds roster names in recognised text by
// how they sound, and in score mode the score said after each.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "names/entry_mode.h"
#include "names/extract_result.h"
#include "names/pinyin.h"

namespace quorvel::names {

// Similarities are kept until the cache holds this many; later ones are
// computed every time.
inline constexpr std::size_t kSimCacheLimit = 200000;

// What the engine reads of one utterance, in characters; the rest is cut off.
// The voice detector ends an utterance after a minute, in which nobody says
// this much, and the engine's work grows with it.
inline constexpr std::size_t kMaxUtteranceLength = 500;

// A syllable as the index of its PinyinPart in the processor's syllable table.
using SyllableId = std::uint32_t;

struct NameCandidate {
  std::string StandardName;
  int Length = 0;  // in code points
  // Per character, all its readings; empty for a character without one.
  std::vector<std::vector<SyllableId>> CharPinyins;
  std::u32string Characters;
  // The name holds a numeral (张三, 郝一), which must be heard exactly.
  bool HasNumeral = false;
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

// A window scoring at least this close to the best name's similarity for a
// differently sounding name is a near tie: the teacher is asked which was meant.
inline constexpr double kNearTieMargin = 0.05;

// A name heard no closer than this to any student is noise: the score after it
// is not offered to anyone.
inline constexpr double kNearestFloor = 0.6;
// At most this many students are offered for a name not heard clearly.
inline constexpr std::size_t kMaxNearest = 3;

// Characters a spoken score is made of: 零 to 九, 十, 百, 两, and digits
// (full-width too). A stretch of them is a score, never a name.
bool isNumeralCharacter(char32_t c);

// Non-overlapping entities, earliest start first, then the longest window; a
// window that sounds exactly like its name beats an earlier, overlapping one
// that only sounds near.
std::vector<nameEntity> resolveOverlaps(std::vector<nameEntity> entities);

class AsrResultProcessor {
 public:
  // `names` in roster order, repeats allowed; `absenceWords` are said instead
  // of a score, as 满分 is. `simCacheLimit` is for tests.
  AsrResultProcessor(std::span<const std::string> names, std::span<const std::string> absenceWords,
                     std::size_t simCacheLimit = kSimCacheLimit);

  // The records of one utterance (several texts are joined with a space).
  // Texts are read up to kMaxUtteranceLength, here and in FeedSegment.
  std::vector<ExtractResult> ProcessStream(std::span<const std::string> texts, EntryMode mode);

  // The records of one utterance of a stream. In score mode a name that ends
  // the utterance without a score waits for the next one, and takes its score
  // only when that utterance opens with it (after filler such as 嗯 or 那个).
  // Nothing else is carried over: the end of an utterance separates it from
  // the next.
  std::vector<ExtractResult> FeedSegment(std::string_view text, EntryMode mode);
  // The names the last FeedSegment in score mode gave up on, heard without a
  // score it could read, in order of appearance, each once.
  const std::vector<std::string>& namesWithoutScore() const { return namesWithoutScore_; }
  // The name waiting for its score from the next utterance, or empty.
  const std::string& waitingName() const;

  // The names found in `text`; in symbol mode, where no score is said, a
  // numeral may also be a misheard name character.
  std::vector<nameEntity> extractNameEntities(std::u32string_view text, EntryMode mode = EntryMode::Score);
  std::vector<ExtractResult> buildRecordsByMode(std::span<const nameEntity> entities, std::u32string_view text,
                                                EntryMode mode) const;
  // A score said after name-like text that is no student's name, as a record
  // offering the nearest students (kMaxNearest at most, none below
  // kNearestFloor); `text` is what comes before the utterance's first name.
  std::optional<ExtractResult> nearestForUnclearName(std::u32string_view text);

  std::span<const std::size_t> candidatesByLen(int k) const;
  std::vector<std::string> candidateNames(std::size_t candidate) const;

  const std::vector<NameCandidate>& candidates() const { return candidates_; }
  int maxNameLen() const { return maxNameLen_; }
  std::size_t simCacheSize() const { return simCacheSize_; }
  std::size_t primaryPinyinCacheSize() const { return primaryPinyinCache_.size(); }

  SyllableId primaryPinyin(char32_t c);
  const PinyinPart& syllable(SyllableId id) const { return syllables_[id]; }
  // The cached similarity of text syllable `a` and roster syllable `b`.
  double charSimilarity(SyllableId a, SyllableId b);
  double maxSimilarity(std::span<const SyllableId> window, const NameCandidate& candidate);
  // The similarity of a window or a name holding numerals (written `chars`):
  // the name's numerals must be heard exactly and the rest is compared by
  // sound; the window's numerals stand for other characters only when
  // `borrowable`. Nothing when the numerals rule the name out.
  std::optional<double> similarityWithNumerals(std::span<const SyllableId> window, std::u32string_view chars,
                                               bool borrowable, const NameCandidate& candidate);

 private:
  SyllableId intern(const PinyinPart& part);
  // The best similarity of text syllable `a` to any of a roster character's readings.
  double readingSimilarity(SyllableId a, std::span<const SyllableId> readings);
  bool soundsTheSame(SyllableId a, std::span<const SyllableId> readings) const;
  // The first roster name written exactly as `chars`.
  std::optional<std::size_t> exactName(std::u32string_view chars) const;
  nameEntity entityFor(std::size_t candidate, int start, int length, double score,
                       std::span<const std::size_t> members) const;
  // The names of `members` and of their same-sounding groups, in roster order,
  // each once; empty unless there are at least two.
  std::vector<std::string> choiceNames(std::span<const std::size_t> members) const;
  // Fills `r` with the score or word said in `context` (only at its opening
  // when `opening`); false when there is none.
  bool readScore(std::string_view context, bool opening, ExtractResult& r) const;
  // How close `window` is to a candidate one character longer, that character
  // counted as unheard.
  double similarityWithOneDropped(std::span<const SyllableId> window, const NameCandidate& candidate);

  std::vector<NameCandidate> candidates_;
  std::vector<std::vector<std::size_t>> byLen_;
  int maxNameLen_ = 0;
  std::optional<ExtractResult> waiting_;
  std::vector<std::string> namesWithoutScore_;
  std::unordered_map<std::size_t, std::vector<std::size_t>> homophoneOf_;
  // Said instead of a score: 满分 and the absence words.
  std::vector<std::string> words_;
  // Words between the names: the built-in ones and words_.
  std::vector<std::u32string> ordinaryWords_;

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

// With the default absence words unless others are given.
AsrResultProcessor NewAsrResultProcessor(std::span<const std::string> names);
AsrResultProcessor NewAsrResultProcessor(std::span<const std::string> names, std::span<const std::string> absenceWords);

// 缺考, 缺席, 请假, 免考.
std::vector<std::string> defaultAbsenceWords();

}  // namespace quorvel::names
