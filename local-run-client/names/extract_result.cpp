#include "names/extract_result.h"

namespace quorvel::names {

json::Value toJson(const ExtractResult& r) {
  json::Value v = json::Value::object();
  v["name"] = r.Name;
  if (r.Score != 0) v["score"] = r.Score;
  v["is_valid"] = r.IsValid;
  v["reject_reason"] = r.RejectReason;
  if (!r.Candidates.empty()) v["candidates"] = r.Candidates;
  return v;
}

}  // namespace quorvel::names
