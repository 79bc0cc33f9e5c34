#include "update/apply/plan.h"

#include "platform/os/files.h"

namespace quorvel::updateapply {
namespace {
// A plan of many thousand files is still far below this.
constexpr std::size_t kPlanMaxBytes = 16 << 20;
}  // namespace

Status decodeInto(const json::Value& v, File& out) {
  return json::decodeRecord(v, json::field("staged", out.Staged), json::field("target", out.Target));
}

Status decodeInto(const json::Value& v, Plan& out) {
  return json::decodeRecord(v, json::field("app_dir", out.AppDir), json::field("exe_name", out.ExeName),
                            json::field("pid", out.PID), json::field("files", out.Files));
}

std::string encodePlan(const Plan& plan) {
  json::Value files = json::Value::array();
  for (const auto& f : plan.Files) {
    json::Value e = json::Value::object();
    e["staged"] = f.Staged;
    e["target"] = f.Target;
    files.push_back(std::move(e));
  }
  json::Value v = json::Value::object();
  v["app_dir"] = plan.AppDir;
  v["exe_name"] = plan.ExeName;
  v["pid"] = plan.PID;
  v["files"] = std::move(files);
  return json::dump(v, true);
}

Result<Plan> Load(const std::filesystem::path& planPath) {
  auto text = os::readFile(planPath, kPlanMaxBytes);
  if (!text) return propagate(text);
  Plan plan;
  if (auto st = json::decodeDocument(*text, plan); !st) return propagate(st);
  return plan;
}

}  // namespace quorvel::updateapply
