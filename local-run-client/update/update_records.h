#pragma once
// The update server's documents and the result of a check, with their JSON
// forms. Keys are snake case; unknown keys are ignored and a value of the
// wrong type fails the whole document.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json.h"

namespace quorvel {

// One file of the installation as the server lists it.
struct UpdateFile {
  std::string Name;  // relative path; "/" and "\" both separate
  std::string URL;
  std::int64_t Size = -1;  // below 0: not given, and a signed document is refused
  std::string SHA256;      // hexadecimal; required in signed documents
  std::string Platform;    // empty or this system's name; left out of JSON when empty

  bool operator==(const UpdateFile&) const = default;
};

// Kind and Platform are inside the signed bytes of both documents, so that a
// signature vouches for what a document is and whom it is for, not only for
// its bytes.
inline constexpr std::string_view kManifestKind = "manifest";
inline constexpr std::string_view kSnapshotKind = "snapshot";

// The product every signed document of ours names: a document of another
// product signed with the same key is never taken for ours.
inline constexpr std::string_view kUpdateProduct = "quorvel";

struct UpdateManifest {
  std::string Kind;  // kManifestKind
  std::string Platform;
  std::string Product;
  std::string Latest;
  std::string MinSupported;  // left out of JSON when empty
  std::string ReleasedAt;
  std::string Notes;
  bool Force = false;
  std::string Snapshot;
  std::vector<UpdateFile> Files;
  std::string Expires;  // UTC, "2027-01-15T04:30:00Z"; required

  bool operator==(const UpdateManifest&) const = default;
};

// The full file list of one version.
struct UpdateSnapshot {
  std::string Kind;  // kSnapshotKind
  std::string Platform;
  std::string Product;
  std::string Version;
  std::string ReleasedAt;
  std::vector<UpdateFile> Files;

  bool operator==(const UpdateSnapshot&) const = default;
};

// The result of a check. Published once and never changed afterwards.
struct UpdateInfo {
  std::string CurrentVersion;
  std::string LatestVersion;
  bool HasUpdate = false;
  bool NeedsRepair = false;
  std::optional<std::vector<std::string>> RepairFiles;  // null unless NeedsRepair
  bool Force = false;
  std::string Notes;
  std::string ReleasedAt;
  std::int64_t TotalSize = 0;
  std::vector<UpdateFile> Files;  // the files to fetch, in plan order
  std::string Message;
  // When the manifest the record comes from expires; not sent to the page.
  std::chrono::sys_seconds ValidUntil{};
};

Status decodeInto(const json::Value& v, UpdateFile& out);
Status decodeInto(const json::Value& v, UpdateManifest& out);
Status decodeInto(const json::Value& v, UpdateSnapshot& out);
json::Value toJson(const UpdateFile& f);
// The signed documents as the release tool writes them.
json::Value toJson(const UpdateManifest& m);
json::Value toJson(const UpdateSnapshot& s);
json::Value toJson(const UpdateInfo& info);

}  // namespace quorvel
