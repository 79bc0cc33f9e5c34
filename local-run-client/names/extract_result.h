#pragma once
// One record of the name engine: a roster name found in recognised text, with
// its score in score mode.

#include <string>
#include <vector>

#include "utils/json.h"

namespace quorvel::names {

inline constexpr std::string_view kMissingContext = "missing_context";
inline constexpr std::string_view kInvalidScore = "invalid_score";
// Said by quorvel-names for a score the run would ask the teacher to confirm.
inline constexpr std::string_view kAboveFullMark = "above_full_mark";

struct ExtractResult {
  std::string Name;
  double Score = 0;  // score mode, when valid; up to two decimals
  bool IsValid = false;
  std::string RejectReason;             // empty, kMissingContext or kInvalidScore
  std::vector<std::string> Candidates;  // the names that sound exactly like Name
  // Said instead of a score: the full mark (kFullMarkWord) or an absence word,
  // which the run writes as it decides; empty for a score.
  std::string Word;
  // The name was not heard clearly enough to be taken: Candidates are the
  // nearest students (Name the nearest), and the run asks which one was meant.
  bool Nearest = false;

  bool operator==(const ExtractResult&) const = default;
};

// A score as JSON: a whole number as an integer (95, not 95.0), any other
// with its fraction (85.5).
json::Value scoreToJson(double score);

// {"name", "score" (left out when 0), "is_valid", "reject_reason", "candidates" (left out when empty), "word"
// (left out when empty), "nearest" (left out when false)}
json::Value toJson(const ExtractResult& r);

}  // namespace quorvel::names
