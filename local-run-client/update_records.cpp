/*
 * Converts the update records from and to JSON. Each decodeInto first asks for an object and then
 * reads its fields in a fixed order through decodeAll, while the toJson overloads build objects
 * key by key, the one for UpdateInfo calling the one for UpdateFile on each entry.
 */
#include "update_records.h"

namespace quorvel {
namespace {

// Runs the decoders in order and stops at the first failure.
template <typename... Steps>
Status decodeAll(Steps&&... steps) {
  // Starts as success. The fold over the comma runs left to right, and after a failure the
  // remaining steps are passed over, so the first error is the one returned.
  Status st;
  ((st = st ? steps() : st), ...);
  return st;
}

}  // namespace

Status decodeInto(const json::Value& v, UpdateFile& out) {
  auto present = json::expectObject(v);
  if (!present) return std::unexpected(present.error());
  // No object present, yet no error: the record keeps the values it had. A null in a file list
  // thus becomes an entry with default values.
  if (!*present) return {};
  return decodeAll([&] { return json::decodeField(v, "name", out.Name); },
                   [&] { return json::decodeField(v, "url", out.URL); },
                   [&] { return json::decodeField(v, "size", out.Size); },
                   [&] { return json::decodeField(v, "sha256", out.SHA256); },
                   [&] { return json::decodeField(v, "platform", out.Platform); });
}

Status decodeInto(const json::Value& v, UpdateManifest& out) {
  auto present = json::expectObject(v);
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  // Fields read before a failing one may already be written to `out`, so do not use the record
  // after an error.
  return decodeAll([&] { return json::decodeField(v, "product", out.Product); },
                   [&] { return json::decodeField(v, "latest", out.Latest); },
                   [&] { return json::decodeField(v, "min_supported", out.MinSupported); },
                   [&] { return json::decodeField(v, "released_at", out.ReleasedAt); },
                   [&] { return json::decodeField(v, "notes", out.Notes); },
                   [&] { return json::decodeField(v, "force", out.Force); },
                   [&] { return json::decodeField(v, "snapshot", out.Snapshot); },
                   [&] { return json::decodeField(v, "files", out.Files); });
}

Status decodeInto(const json::Value& v, UpdateSnapshot& out) {
  auto present = json::expectObject(v);
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  return decodeAll([&] { return json::decodeField(v, "product", out.Product); },
                   [&] { return json::decodeField(v, "version", out.Version); },
                   [&] { return json::decodeField(v, "released_at", out.ReleasedAt); },
                   [&] { return json::decodeField(v, "files", out.Files); });
}

json::Value toJson(const UpdateFile& f) {
  json::Value v = json::Value::object();
  v["name"] = f.Name;
  v["url"] = f.URL;
  v["size"] = f.Size;
  v["sha256"] = f.SHA256;
  // Left out when empty, unlike the hash and the size, which are written even when empty or 0.
  if (!f.Platform.empty()) v["platform"] = f.Platform;
  return v;
}

json::Value toJson(const UpdateInfo& info) {
  json::Value v = json::Value::object();
  // Keys come out in the order they are set here, and a test compares the dumped text, so keep the
  // order.
  v["current_version"] = info.CurrentVersion;
  v["latest_version"] = info.LatestVersion;
  v["has_update"] = info.HasUpdate;
  v["needs_repair"] = info.NeedsRepair;
  // Null when no repair list was set, which a reader can tell apart from an empty list.
  v["repair_files"] = info.RepairFiles ? json::Value(*info.RepairFiles) : json::Value(nullptr);
  v["force"] = info.Force;
  v["notes"] = info.Notes;
  v["released_at"] = info.ReleasedAt;
  v["total_size"] = info.TotalSize;
  // Starting from an array makes an empty file list come out as [] and not null.
  json::Value files = json::Value::array();
  for (const auto& f : info.Files) files.push_back(toJson(f));
  v["files"] = std::move(files);
  v["message"] = info.Message;
  return v;
}

}  // namespace quorvel
