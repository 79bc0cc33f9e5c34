#pragma once
// The maintainers' side of the update: a signing key, the server tree the
// program reads, and a check of such a tree.
//
// The tree under SERVER-FOLDER mirrors the addresses under the base address:
//   update/manifest.json (+ .sig)            the newest version, pointing at its snapshot
//   update/snapshots/<version>.json (+ .sig) every published version's file list
//   update/files/<version>/<name>            every version's files
// Each .sig is the base64 text of the Ed25519 signature of the file's bytes.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "update/update_expiry.h"
#include "utils/error.h"

namespace quorvel::release {

inline constexpr std::string_view kPrivateKeyFile = "update-signing.key";
inline constexpr std::string_view kPublicKeyFile = "update-signing.pub.pem";

// Writes a new key pair into `dir` (made when missing): the private key with
// permission 0600, the public key as PEM. Refuses to replace either.
Status keygen(const std::filesystem::path& dir);

struct PublishOptions {
  std::string version;
  std::filesystem::path from;  // the built program folder
  std::filesystem::path to;    // the server folder
  std::string baseURL;         // scheme and host (and path) the program's build points at
  std::filesystem::path key;   // the private key
  std::string notes;
  bool force = false;             // the update is mandatory
  std::string platform;           // "windows" or "linux"; empty: this system's
  std::string releasedAt;         // empty: today (UTC)
  UtcTime expires;                // when the manifest stops holding: see expiryAfter
  std::string minSupported = "";  // the oldest installed version still supported; empty: every one
};

// `now` plus `days` (a whole number from 1 to kMaxExpiryDays, as given on the
// command line): when a manifest signed now expires.
Result<UtcTime> expiryAfter(std::string_view days, std::chrono::system_clock::time_point now);

// Publishes the build as `version`: its files, its snapshot and the manifest
// pointing at it, each document signed. Refuses a version that is already
// published or not newer than the published one; earlier versions stay.
// Returns the names of the published files.
Result<std::vector<std::string>> publish(const PublishOptions& options);

// Signs the published manifest again with a new expiry, the same version and
// files: the routine that keeps a release current between releases. The
// manifest must carry a valid signature of `key` already, so that nothing a
// server changed is ever signed. Returns the manifest's version.
Result<std::string> resign(const std::filesystem::path& to, const std::filesystem::path& key, UtcTime expires);

// Every problem of the tree: signatures of the manifest and of each snapshot,
// the manifest's expiry at `now`, and the presence, size and hash of every
// file they list. Empty when sound.
std::vector<std::string> verify(const std::filesystem::path& to, const std::filesystem::path& publicKey,
                                std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The base64 signature text of `bytes` with the PEM private key at `key`.
Result<std::string> signBytes(const std::filesystem::path& key, std::string_view bytes);

}  // namespace quorvel::release
