#include "update/update_records.h"

namespace quorvel {

Status decodeInto(const json::Value& v, UpdateFile& out) {
  return json::decodeRecord(v, json::field("name", out.Name), json::field("url", out.URL),
                            json::field("size", out.Size), json::field("sha256", out.SHA256),
                            json::field("platform", out.Platform));
}

Status decodeInto(const json::Value& v, UpdateManifest& out) {
  return json::decodeRecord(v, json::field("kind", out.Kind), json::field("platform", out.Platform),
                            json::field("product", out.Product), json::field("latest", out.Latest),
                            json::field("min_supported", out.MinSupported), json::field("released_at", out.ReleasedAt),
                            json::field("notes", out.Notes), json::field("force", out.Force),
                            json::field("snapshot", out.Snapshot), json::field("files", out.Files));
}

Status decodeInto(const json::Value& v, UpdateSnapshot& out) {
  return json::decodeRecord(v, json::field("kind", out.Kind), json::field("platform", out.Platform),
                            json::field("product", out.Product), json::field("version", out.Version),
                            json::field("released_at", out.ReleasedAt), json::field("files", out.Files));
}

json::Value toJson(const UpdateFile& f) {
  json::Value v = json::Value::object();
  v["name"] = f.Name;
  v["url"] = f.URL;
  v["size"] = f.Size;
  v["sha256"] = f.SHA256;
  if (!f.Platform.empty()) v["platform"] = f.Platform;
  return v;
}

json::Value toJson(const UpdateInfo& info) {
  json::Value v = json::Value::object();
  v["current_version"] = info.CurrentVersion;
  v["latest_version"] = info.LatestVersion;
  v["has_update"] = info.HasUpdate;
  v["needs_repair"] = info.NeedsRepair;
  v["repair_files"] = info.RepairFiles ? json::Value(*info.RepairFiles) : json::Value(nullptr);
  v["force"] = info.Force;
  v["notes"] = info.Notes;
  v["released_at"] = info.ReleasedAt;
  v["total_size"] = info.TotalSize;
  json::Value files = json::Value::array();
  for (const auto& f : info.Files) files.push_back(toJson(f));
  v["files"] = std::move(files);
  v["message"] = info.Message;
  return v;
}

}  // namespace quorvel
