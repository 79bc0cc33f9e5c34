#include "update/apply/plan.h"

#include "platform/os/files.h"

namespace quorvel::updateapply {
namespace {
// A plan of many thousand files is still far below this.
constexpr std::size_t kPlanMaxBytes = 16 << 20;

// The members of each record in the order they are written; R is const for encoding.
template <typename R>
auto fileFields(R& f) {
  return std::tuple{json::field("staged", f.Staged), json::field("target", f.Target)};
}

template <typename R>
auto planFields(R& p) {
  return std::tuple{json::field("app_dir", p.AppDir), json::field("exe_name", p.ExeName), json::field("pid", p.PID),
                    json::field("files", p.Files)};
}

}  // namespace

Status decodeInto(const json::Value& v, File& out) { return json::decodeFields(v, fileFields(out)); }

Status decodeInto(const json::Value& v, Plan& out) { return json::decodeFields(v, planFields(out)); }

json::Value toJson(const File& f) { return json::encodeFields(fileFields(f)); }

std::string encodePlan(const Plan& plan) { return json::dump(json::encodeFields(planFields(plan)), true); }

Result<Plan> Load(const std::filesystem::path& planPath) {
  auto text = os::readFile(planPath, kPlanMaxBytes);
  if (!text) return propagate(text);
  Plan plan;
  if (auto st = json::decodeDocument(*text, plan); !st) return propagate(st);
  return plan;
}

}  // namespace quorvel::updateapply
