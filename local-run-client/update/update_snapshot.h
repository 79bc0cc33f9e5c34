#pragma once
// The server's lists of files: the manifest, the per-version snapshots beside
// the newest one, and the filtering and indexing of their entries.

#include <chrono>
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

// Refusals: a document that is not what the check asked for.
inline constexpr std::string_view kOldLayout = "更新文档是旧格式（未签明类型和平台），不予采用";
inline constexpr std::string_view kMismatchedDocument = "更新文档与所请求的版本或类型不符";

// What a signed document says it is (its version is a manifest's "latest"),
// or what a reader asked for.
struct DocumentBinding {
  std::string_view kind, product, version, platform;
};
DocumentBinding bindingOf(const UpdateManifest& m);
DocumentBinding bindingOf(const UpdateSnapshot& s);
// Refuses with kOldLayout a document that does not say what it is, and with
// kMismatchedDocument one that is not what was asked for; `url` names it.
Status checkBinding(const DocumentBinding& got, const DocumentBinding& want, std::string_view url);

// The signed manifest of our product for this system, not expired at `now`;
// every entry carries its SHA-256 and size.
Result<UpdateManifest> fetchUpdateManifest(const HttpSettings& http, const UpdateKey& key, std::string_view url,
                                           std::chrono::system_clock::time_point now);
// The signed snapshot of exactly `version` of our product for this system. A
// document of another kind, version, product or system is refused, so that no
// signed document can stand in for another.
Result<UpdateSnapshot> fetchSnapshot(const HttpSettings& http, const UpdateKey& key, std::string_view url,
                                     std::string_view version);

// Failures that end a check whatever else the server offers: a bad signature,
// a signed document that is not the one asked for, an expired manifest, or a
// signed list with an entry that cannot be checked or must not be installed.
bool isRefusal(const Error& e);

// The snapshot of `version` in the folder `dirURL`; none when there is no
// such folder or document. Only refusals are errors.
Result<std::optional<UpdateSnapshot>> fetchVersionSnapshot(const HttpSettings& http, const UpdateKey& key,
                                                           std::string_view dirURL, std::string_view version);

// Fails unless every entry has a SHA-256 (64 hex digits) and a size (0 or
// more), and none names a file that belongs to the installation itself or
// that Windows would read as a device or another file's short name.
Status checkSignedEntries(const std::vector<UpdateFile>& files, std::string_view document);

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
