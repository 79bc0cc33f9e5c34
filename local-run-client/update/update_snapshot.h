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
#include "update/update_signature.h"

namespace quorvel {

// The platform name under which the server lists this system's files.
#ifdef _WIN32
inline constexpr std::string_view kUpdatePlatform = "windows";
#else
inline constexpr std::string_view kUpdatePlatform = "linux";
#endif

// The document at `url` once its signature (fetched beside it) holds; a
// missing, malformed or wrong signature fails with kBadSignature, wrapping
// the address and the reason.
Result<std::string> fetchSignedJSON(const HttpSettings& http, const UpdateKey& key, std::string_view url,
                                    std::size_t maxBytes);

// Signed documents whose every entry carries its SHA-256 and size.
Result<UpdateManifest> fetchUpdateManifest(const HttpSettings& http, const UpdateKey& key, std::string_view url);
Result<UpdateSnapshot> fetchSnapshot(const HttpSettings& http, const UpdateKey& key, std::string_view url);

// Failures that end a check whatever else the server offers: a bad signature,
// or a signed list with an entry that cannot be checked.
bool isRefusal(const Error& e);

// The snapshot of `version` in the folder `dirURL`; none when there is no
// such folder or document, or it belongs to another product or version. Only
// refusals are errors.
Result<std::optional<UpdateSnapshot>> fetchVersionSnapshot(const HttpSettings& http, const UpdateKey& key,
                                                           std::string_view dirURL, std::string_view version,
                                                           std::string_view product);

// Fails unless every entry has a SHA-256 (64 hex digits) and a size (0 or more).
Status requireHashAndSize(const std::vector<UpdateFile>& files, std::string_view document);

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
