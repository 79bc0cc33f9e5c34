#pragma once
// The server's lists of files: the manifest, the per-version snapshots beside
// the newest one, and the filtering and indexing of their entries.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "update/update_http.h"
#include "update/update_records.h"

namespace quorvel {

// The platform name under which the server lists this system's files.
#ifdef _WIN32
inline constexpr std::string_view kUpdatePlatform = "windows";
#else
inline constexpr std::string_view kUpdatePlatform = "linux";
#endif

Result<UpdateManifest> fetchUpdateManifest(const HttpSettings& http, std::string_view url);
Result<UpdateSnapshot> fetchSnapshot(const HttpSettings& http, std::string_view url);

// The snapshot of `version` in the folder `dirURL`, or none when there is no
// such folder, no such document, or the document belongs to another product or version.
std::optional<UpdateSnapshot> fetchVersionSnapshot(const HttpSettings& http, std::string_view dirURL,
                                                   std::string_view version, std::string_view product);

// "A/B/1.4.0.json" gives "A/B/"; empty without a separator.
std::string snapshotDirURL(std::string_view snapshotURL);
std::string snapshotURLForVersion(std::string_view dirURL, std::string_view version);
// Keeps only A-Z, a-z, 0-9, ".", "_" and "-".
std::string sanitizeVersionForURL(std::string_view version);

// The entries for this system with a non-blank name and address, in order.
std::vector<UpdateFile> filterUpdateFiles(const std::vector<UpdateFile>& files);

// Keyed by the trimmed, lower-cased name; a later entry wins.
using SnapshotIndex = std::unordered_map<std::string, UpdateFile>;
SnapshotIndex indexSnapshotFiles(const std::vector<UpdateFile>& files);
std::string snapshotKey(std::string_view name);

// Same size and the same non-blank hash.
bool sameFileContent(const UpdateFile& a, const UpdateFile& b);

}  // namespace quorvel
