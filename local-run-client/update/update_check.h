#pragma once
// The update check: is there a newer version, or do local files differ from
// the server's list, and which files must be fetched.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "update/update_http.h"
#include "update/update_records.h"
#include "update/update_snapshot.h"

namespace quorvel {

// Where the check asks and which version is running.
struct UpdateSource {
  std::string manifestURL;
  std::string currentVersion;
  HttpSettings http;
  // Whose signature the manifest and snapshots must carry.
  UpdateKey key = UpdateKey::builtIn();
  // The clock a manifest's expiry is read against.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// The manifest address of this build: its update server followed by "/update/manifest.json".
std::string defaultManifestURL();

// The entries whose local file is missing, of another size, or (unless the
// running version's snapshot vouches for it) of another content.
std::vector<UpdateFile> buildUpdatePlan(const std::filesystem::path& appDir, const std::string& currentVersion,
                                        const std::vector<UpdateFile>& files, const SnapshotIndex& index);

Result<UpdateInfo> computeUpdateInfo(const std::filesystem::path& appDir, const UpdateSource& source);

}  // namespace quorvel
