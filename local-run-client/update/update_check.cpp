/*
 * Decides whether the installation needs an update, a repair or nothing. computeUpdateInfo fetches
 * the manifest and compares its version with the running one, which selects the list of files to
 * check: the running version's own snapshot when equal, the latest snapshot or the manifest's list
 * when newer. buildUpdatePlan reduces that list to the files to fetch, and decide turns the result
 * into flags and a message. A refused document ends the check with an error.
 */
#include "update/update_check.h"

#include <system_error>

#include "update/update_expiry.h"
#include "update/update_files.h"
#include "update/update_version.h"
#include "utils/log.h"
#include "utils/white_space.h"

namespace quorvel {
namespace fs = std::filesystem;
namespace {

constexpr double kMiB = 1048576.0;

std::int64_t totalSize(const std::vector<UpdateFile>& files) {
  std::int64_t sum = 0;
  for (const auto& f : files) sum += f.Size;
  return sum;
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += "、";
    out += n;
  }
  return out;
}

// Fills in the outcome: repair, up to date, update, or nothing to compare.
void decide(UpdateInfo& info, bool listEmpty, bool newer) {
  const auto& plan = info.Files;
  // Tested first because an empty list also gives an empty plan, which would otherwise read as up
  // to date.
  if (listEmpty) {
    info.Message = "服务端未提供可更新的文件";
  } else if (!newer && !plan.empty()) {
    info.NeedsRepair = true;
    std::vector<std::string> names;
    names.reserve(plan.size());
    for (const auto& f : plan) names.push_back(f.Name);
    info.Message =
        fmt::format("当前版本 {} 有 {} 个文件缺失或大小不符：{}", info.CurrentVersion, plan.size(), joinNames(names));
    info.RepairFiles = std::move(names);
  } else if (!newer) {
    info.Message = fmt::format("已是最新版本（{}）", info.CurrentVersion);
  } else if (!plan.empty()) {
    info.HasUpdate = true;
    // The size is in units of 1048576 bytes without decimals: 5242880 bytes show as 5 MB.
    info.Message = fmt::format("发现新版本 {}（当前 {}），需更新 {} 个文件（约 {:.0f} MB）", info.LatestVersion,
                               info.CurrentVersion, plan.size(), static_cast<double>(info.TotalSize) / kMiB);
  } else {
    // The version is newer but every listed file already matches, so neither flag is set here.
    info.Message = fmt::format("本地程序文件已与 {} 一致", info.LatestVersion);
  }
}

}  // namespace

std::string defaultManifestURL() { return std::string(QUORVEL_UPDATE_BASE_URL) + "/update/manifest.json"; }

// The cheap tests come first (presence, size, snapshot), and only files they leave undecided are
// read and hashed. Entries found by hash therefore follow the missing and wrong-sized ones in the
// plan.
std::vector<UpdateFile> buildUpdatePlan(const fs::path& appDir, const std::string& currentVersion,
                                        const std::vector<UpdateFile>& files, const SnapshotIndex& index) {
  std::vector<UpdateFile> plan, toHash;
  for (const auto& f : files) {
    auto local = safeTargetPath(appDir, f.Name);
    // A name without a target path is skipped, not planned. Names in toHash have passed this test,
    // which the dereference in the last loop relies on.
    if (!local) continue;
    std::error_code ec;
    const auto status = fs::status(*local, ec);
    if (ec || !fs::exists(status)) {
      plan.push_back(f);
      continue;
    }
    // A listed size of 0 or less is not compared; the entry goes on to the content tests.
    if (f.Size > 0) {
      const auto size = fs::file_size(*local, ec);
      if (ec || static_cast<std::int64_t>(size) != f.Size) {
        plan.push_back(f);
        continue;
      }
    }
    const auto known = index.find(snapshotKey(f.Name));
    // The running version had the same content under this name, so the local file is accepted
    // without hashing.
    if (known != index.end() && sameFileContent(known->second, f)) continue;
    toHash.push_back(f);
  }
  if (!toHash.empty() && index.empty()) {
    log::step("没有 {} 的版本快照可比，将逐个校验 {} 个本地文件（约 {:.0f} MB）来判断是否需要下载", currentVersion,
              toHash.size(), static_cast<double>(totalSize(toHash)) / kMiB);
  }
  for (const auto& f : toHash) {
    // Without a listed hash the content cannot be confirmed, so the file is fetched again.
    if (isBlank(f.SHA256) || !verifyFileSHA256(*safeTargetPath(appDir, f.Name), f.SHA256)) plan.push_back(f);
  }
  return plan;
}

Result<UpdateInfo> computeUpdateInfo(const fs::path& appDir, const UpdateSource& source) {
  // A refused document ends the check: no update, and no repair from a list nobody vouches for.
  const auto refuse = [&](const Error& e) -> Result<UpdateInfo> {
    return log::failed(e, "{}：{}", e.message(), e.cause() != nullptr ? e.cause()->message() : source.manifestURL);
  };
  auto manifest = fetchUpdateManifest(source.http, source.key, source.manifestURL, source.now());
  // Only a refusal is logged here; other errors are passed on to the caller.
  if (!manifest) return isRefusal(manifest.error()) ? refuse(manifest.error()) : propagate(manifest);
  const int order = compareVersion(manifest->Latest, source.currentVersion);

  UpdateInfo info;
  info.CurrentVersion = source.currentVersion;
  info.LatestVersion = manifest->Latest;
  info.Force = manifest->Force;
  info.Notes = manifest->Notes;
  info.ReleasedAt = manifest->ReleasedAt;
  // An expiry that cannot be parsed becomes the zero time instead of failing the check.
  info.ValidUntil = parseUtcTime(trimWhiteSpace(manifest->Expires)).value_or(UtcTime{});
  if (order < 0) {
    // An older manifest (a stale mirror, or one replayed) changes nothing here.
    log::failure("更新清单的版本 {} 低于当前版本 {}，不提供更新或修复", manifest->Latest, source.currentVersion);
    info.Message = fmt::format("已是最新版本（{}）", info.CurrentVersion);
    return info;
  }
  const std::string dirURL = isBlank(manifest->Snapshot) ? "" : snapshotDirURL(manifest->Snapshot);

  std::vector<UpdateFile> list;
  SnapshotIndex index;
  if (order == 0) {
    // A repair restores this version's own files, as its own signed snapshot lists them.
    auto own = fetchVersionSnapshot(source.http, source.key, dirURL, source.currentVersion);
    // Any error ends a repair check, not just a refusal. A version without a snapshot is no error:
    // it arrives as an empty optional and leaves the list empty.
    if (!own) return refuse(own.error());
    if (const std::optional<UpdateSnapshot>& snapshot = *own) list = filterUpdateFiles(snapshot->Files);
    if (list.empty()) {
      log::step("没有 {} 的版本快照，不做修复检查", source.currentVersion);
      info.Message = fmt::format("已是最新版本（{}）", info.CurrentVersion);
      return info;
    }
    // The index comes from the very list being checked, so entries that match themselves are not
    // hashed and the repair rests on presence and size.
    index = indexSnapshotFiles(list);
  } else {
    list = filterUpdateFiles(manifest->Files);
    std::string latestDir;
    if (!isBlank(manifest->Snapshot)) {
      auto latest = fetchSnapshot(source.http, source.key, manifest->Snapshot, manifest->Latest);
      if (!latest) {
        // A refused snapshot stops the update, while one that merely could not be fetched falls
        // back to the manifest's list.
        if (isRefusal(latest.error())) return refuse(latest.error());
        log::failure("拉取最新版快照失败（{}），退回清单里的文件列表", latest.error());
      } else if (auto files = filterUpdateFiles(latest->Files); !files.empty()) {
        list = std::move(files);
        // Set only when the snapshot's list is in use. With the manifest's list it stays empty, so
        // the index does too and local files of the right size are hashed.
        latestDir = dirURL;
      }
    }
    if (!latestDir.empty()) {
      auto running = fetchVersionSnapshot(source.http, source.key, latestDir, source.currentVersion);
      if (!running) return refuse(running.error());
      if (const std::optional<UpdateSnapshot>& snapshot = *running) {
        index = indexSnapshotFiles(filterUpdateFiles(snapshot->Files));
      } else {
        log::step("没有 {} 的版本快照可比，改为逐个校验本地文件哈希", source.currentVersion);
      }
    }
  }

  info.Files = buildUpdatePlan(appDir, source.currentVersion, list, index);
  info.TotalSize = totalSize(info.Files);
  decide(info, list.empty(), order > 0);
  return info;
}

}  // namespace quorvel
