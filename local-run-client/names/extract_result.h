#pragma once
// One record of the name engine: a roster name found in recognised text, with
// its score in score mode.

#include <string>
#include <vector>

#include "utils/json.h"

namespace quorvel::names {

inline constexpr std::string_view kMissingContext = "missing_context";
inline constexpr std::string_view kInvalidScore = "invalid_score";

struct ExtractResult {
  std::string Name;
  double Score = 0;  // score mode, when valid; up to two decimals
  bool IsValid = false;
  std::string RejectReason;             // empty, kMissingContext or kInvalidScore
  std::vector<std::string> Candidates;  // the names that sound exactly like Name

  bool operator==(const ExtractResult&) const = default;
};

// A score as JSON: a whole number as an integer (95, not 95.0), any other
// with its fraction (85.5).
json::Value scoreToJson(double score);

// {"name", "score" (left out when 0), "is_valid", "reject_reason", "candidates" (left out when empty)}
json::Value toJson(const ExtractResult& r);

}  // namespace quorvel::names
