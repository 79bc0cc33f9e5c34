/*
 * Writes a name-engine record as a JSON object, leaving out optional keys that hold their default.
 */
#include "names/extract_result.h"

#include <cmath>
#include <cstdint>

namespace quorvel::names {

json::Value scoreToJson(double score) {
  const double whole = std::trunc(score);
  if (whole == score) return static_cast<std::int64_t>(whole);
  return score;
}

json::Value toJson(const ExtractResult& r) {
  json::Value v = json::Value::object();
  v["name"] = r.Name;
  // Zero is also the default of Score, so a missing key means either no score or a score of zero.
  if (r.Score != 0) v["score"] = scoreToJson(r.Score);
  v["is_valid"] = r.IsValid;
  v["reject_reason"] = r.RejectReason;
  if (!r.Candidates.empty()) v["candidates"] = r.Candidates;
  if (!r.Word.empty()) v["word"] = r.Word;
  if (r.Nearest) v["nearest"] = true;
  return v;
}

}  // namespace quorvel::names
