/*
 * Maps the update records to and from JSON through one field list per record, so that reading and
 * writing cannot drift apart. decodeInto passes a mutable record, toJson a const one, and the same
 * template serves both by deducing R. A new member needs one entry in its list; without it, it is
 * neither read nor written.
 */
#include "update/update_records.h"

namespace quorvel {
namespace {

// The members of each record in the order they are written; R is const for encoding.
template <typename R>
auto fileFields(R& f) {
  // A file with an empty Platform is written with four keys, not five.
  return std::tuple{json::field("name", f.Name), json::field("url", f.URL), json::field("size", f.Size),
                    json::field("sha256", f.SHA256), json::fieldUnlessEmpty("platform", f.Platform)};
}

template <typename R>
auto manifestFields(R& m) {
  // Key order decides the bytes written. Signatures cover those bytes, so moving an entry gives a
  // document that an earlier signature no longer fits.
  return std::tuple{json::field("kind", m.Kind),
                    json::field("platform", m.Platform),
                    json::field("product", m.Product),
                    json::field("latest", m.Latest),
                    json::fieldUnlessEmpty("min_supported", m.MinSupported),
                    json::field("released_at", m.ReleasedAt),
                    json::field("notes", m.Notes),
                    json::field("force", m.Force),
                    json::field("snapshot", m.Snapshot),
                    json::field("files", m.Files),
                    json::field("expires", m.Expires)};
}

template <typename R>
auto snapshotFields(R& s) {
  // The first three keys are the same as in the manifest, so the value of "kind" is what tells the
  // two documents apart.
  return std::tuple{
      json::field("kind", s.Kind),       json::field("platform", s.Platform),      json::field("product", s.Product),
      json::field("version", s.Version), json::field("released_at", s.ReleasedAt), json::field("files", s.Files)};
}

template <typename R>
auto infoFields(R& i) {
  // Used for writing only, as there is no decodeInto for UpdateInfo. ValidUntil has no entry,
  // which is what keeps it out of the page's JSON.
  return std::tuple{json::field("current_version", i.CurrentVersion),
                    json::field("latest_version", i.LatestVersion),
                    json::field("has_update", i.HasUpdate),
                    json::field("needs_repair", i.NeedsRepair),
                    json::field("repair_files", i.RepairFiles),
                    json::field("force", i.Force),
                    json::field("notes", i.Notes),
                    json::field("released_at", i.ReleasedAt),
                    json::field("total_size", i.TotalSize),
                    json::field("files", i.Files),
                    json::field("message", i.Message)};
}

}  // namespace

Status decodeInto(const json::Value& v, UpdateFile& out) { return json::decodeFields(v, fileFields(out)); }

Status decodeInto(const json::Value& v, UpdateManifest& out) { return json::decodeFields(v, manifestFields(out)); }

Status decodeInto(const json::Value& v, UpdateSnapshot& out) { return json::decodeFields(v, snapshotFields(out)); }

json::Value toJson(const UpdateFile& f) { return json::encodeFields(fileFields(f)); }

json::Value toJson(const UpdateManifest& m) { return json::encodeFields(manifestFields(m)); }

json::Value toJson(const UpdateSnapshot& s) { return json::encodeFields(snapshotFields(s)); }

json::Value toJson(const UpdateInfo& info) { return json::encodeFields(infoFields(info)); }

}  // namespace quorvel
