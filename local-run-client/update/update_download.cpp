/*
 * Brings the files of an update plan into a staging folder and accepts each one only once its
 * SHA-256 matches. downloadUpdate sets one deadline for the whole plan, and fetchPlan takes the
 * entries in order: it works out the staged path, refuses links, reuses a copy that already
 * matches, or else calls downloadFile and hashes the result. downloadFile fills a ".part" file
 * from the client's callbacks and renames it only when the body has ended properly, so a broken
 * transfer can go on later. The bytes of finished entries feed both the progress events and the
 * room left for an entry without a size.
 */
#include "update/update_download.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "platform/os/files.h"
#include "platform/os/output_file.h"
#include "update/update_files.h"
#include "utils/log.h"
#include "utils/white_space.h"

namespace quorvel {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace {

// Least time between two "download" events of one entry; "verify" and "done" are sent without this
// wait.
constexpr auto kProgressInterval = std::chrono::milliseconds(120);

void reportProgress(const DownloadContext& ctx, std::string_view phase, const std::string& file, std::size_t index,
                    std::size_t count, std::int64_t downloaded, std::int64_t total, json::Value percent) {
  if (ctx.events == nullptr) return;
  json::Value v = json::Value::object();
  v["phase"] = phase;
  v["file"] = file;
  v["fileIndex"] = index;
  v["fileCount"] = count;
  v["downloaded"] = downloaded;
  v["total"] = total;
  v["percent"] = std::move(percent);
  ctx.events->emit(kEventUpdateProgress, v);
}

// `+=` lengthens the file name and adds no separator: "x.dll" becomes "x.dll.part" in the same
// folder, so the later rename stays within it.
fs::path partPath(const fs::path& staged) {
  fs::path p = staged;
  p += ".part";
  return p;
}

Error fsError(const char* op, const fs::path& p, std::error_code ec) { return systemError(op, p.string(), ec); }

}  // namespace

// Rounds by way of tenths: 1 of 3 is 33.33, times ten rounds to 333, and gives 33.3. The clamp
// catches a count that is negative or past the total.
double percentOf(std::int64_t done, std::int64_t total) {
  if (total < 1) return 0;
  const double p = std::clamp(static_cast<double>(done) / static_cast<double>(total) * 100.0, 0.0, 100.0);
  return std::round(p * 10.0) / 10.0;
}

// Tries a real write and a real removal, so both rights are proven. A probe that is already gone
// at the removal counts as a failure too.
Status checkDirWritable(const fs::path& dir) {
  const fs::path probe = dir / ".quorvel-write-test";
  if (auto st = os::writeFileReplacing(probe, "", 0644); !st) return st;
  std::error_code ec;
  if (!fs::remove(probe, ec) || ec) return std::unexpected(fsError("remove", probe, ec));
  return {};
}

// The cheap size check comes first and spares hashing a file that cannot match. A size of 0 or
// less means none was declared, and the hash alone decides.
std::pair<std::int64_t, bool> reusableStagedFile(const fs::path& stagedPath, const UpdateFile& entry) {
  auto size = fileSizeOf(stagedPath);
  if (!size) return {0, false};
  if (entry.Size > 0 && *size != entry.Size) return {0, false};
  if (isBlank(entry.SHA256) || !verifyFileSHA256(stagedPath, entry.SHA256)) return {0, false};
  return {*size, true};
}

// Sizes 100, 0 and 50 give 150 + 67108864 = 67109014 bytes.
std::int64_t downloadCeiling(const std::vector<UpdateFile>& plan) {
  std::int64_t sum = 0;
  for (const auto& f : plan) sum += f.Size > 0 ? f.Size : kUnsizedEntryCeiling;
  return sum;
}

// The handlers run inside client.get and change resumeAt, obtained, out and ownFailure here by
// reference. What follows the call depends on its order: close, drop an overflowed part, report
// errors, check the size, rename.
Status downloadFile(const UpdateFile& entry, const fs::path& stagedPath, DownloadClient& client,
                    const std::function<void(std::int64_t)>& progress, std::int64_t room, std::stop_token stop,
                    Clock::time_point deadline) {
  std::error_code ec;
  fs::create_directories(stagedPath.parent_path(), ec);
  if (ec) return std::unexpected(fsError("mkdir", stagedPath.parent_path(), ec));

  const fs::path part = partPath(stagedPath);
  std::int64_t resumeAt = 0;
  // With a declared size of 100, a part of 40 bytes resumes at 40, while one of 100 or more leaves
  // nothing to ask for and is fetched anew. Without a size, any part that is not empty is resumed.
  if (auto partSize = fileSizeOf(part); partSize && *partSize > 0 && (entry.Size <= 0 || *partSize < entry.Size)) {
    resumeAt = *partSize;
  } else {
    fs::remove(part, ec);
  }
  if (auto st = checkUpdateURL(client.settings(), entry.URL); !st) {
    return std::unexpected(Error::wrap(st.error(), "构建下载请求失败"));
  }

  std::int64_t obtained = 0;
  bool started = false;
  std::optional<Error> ownFailure;  // a status, file or write failure of ours, returned as is
  std::optional<os::OutputFile> out;
  DownloadClient::Handlers handlers;
  handlers.onStart = [&](long status) -> Status {
    started = true;
    // 200 carries the whole body even when a range was asked for, so the part is truncated;
    // appending would repeat its start. Only 206 continues at resumeAt.
    if (status == 200) {
      resumeAt = 0;
    } else if (status != 206) {
      ownFailure = Error(fmt::format("下载 {} 失败: 服务器返回 {}", entry.Name, status));
      return std::unexpected(*ownFailure);
    }
    auto file = os::OutputFile::open(part, resumeAt == 0 ? os::OutputFile::Truncate : os::OutputFile::Append, 0644);
    if (!file) {
      ownFailure = file.error();
      return propagate(file);
    }
    out.emplace(std::move(*file));
    // Counts the bytes already on disk, so the limit and the progress cover the whole file and not
    // just this response.
    obtained = resumeAt;
    progress(obtained);
    return {};
  };
  const std::int64_t limit = entry.Size > 0 ? entry.Size : room;
  bool overflowed = false;
  handlers.onData = [&](std::string_view block) -> Status {
    // Tested before the write, so no byte past the limit reaches the disk: at 90 of 100, a block
    // of 10 passes and one of 16 stops the transfer.
    if (obtained + static_cast<std::int64_t>(block.size()) > limit) {
      overflowed = true;
      ownFailure = entry.Size > 0
                       ? Error(fmt::format("{} 超出声明的大小（{} 字节），已停止下载", entry.Name, entry.Size))
                       : Error(fmt::format("{} 超出本次更新的总大小上限，已停止下载", entry.Name));
      return std::unexpected(*ownFailure);
    }
    // `out` is filled by onStart alone, so the client must call that before any data.
    if (auto st = out->write(block); !st) {
      ownFailure = st.error();
      return st;
    }
    obtained += static_cast<std::int64_t>(block.size());
    progress(obtained);
    return {};
  };
  auto got = client.get(entry.URL, resumeAt, handlers, std::move(stop), deadline);
  // Closed before the removal and the rename below, since Windows may refuse both for an open
  // file. The result is kept back so that an earlier failure is reported first.
  const Status closed = out ? out->close() : Status{};
  // What a server sent past the end is no part of anything: no resume from it.
  if (overflowed) fs::remove(part, ec);
  if (ownFailure) return std::unexpected(*ownFailure);
  if (!got) {
    if (!started) return std::unexpected(Error::wrap(got.error(), "下载 {} 失败", entry.Name));
    return std::unexpected(Error::wrap(got.error(), "下载 {} 中断", entry.Name));
  }
  if (!closed) return closed;

  // The part file stays, and the next call resumes it. Without a declared size, the normal end of
  // the body counts as complete.
  if (entry.Size > 0 && obtained != entry.Size) {
    return failf("{} 下载不完整（{}/{} 字节）", entry.Name, obtained, entry.Size);
  }
  fs::rename(part, stagedPath, ec);
  if (ec) {
    const Error cause = fsError("rename", part, ec);
    return std::unexpected(Error::wrap(cause, "保存 {} 失败", entry.Name));
  }
  return {};
}

namespace {

// Stops at the first failure. Entries staged before it stay in place, and the next run finds them
// through reusableStagedFile. The installation folder is tried first, so nothing is fetched for an
// update that could not be written there.
Status fetchPlan(const UpdateInfo& info, const DownloadContext& ctx, Clock::time_point deadline) {
  if (auto st = checkDirWritable(ctx.appDir); !st) {
    return std::unexpected(Error::wrap(st.error(), "当前安装目录不可写，请使用安装包更新"));
  }
  // Not even staging is made through a link: it could lead anywhere.
  const fs::path& ownFolder = ctx.ownFolder.empty() ? ctx.stagingDir : ctx.ownFolder;
  if (auto st = os::refuseLinks(ownFolder, ctx.stagingDir); !st) return st;
  std::error_code ec;
  fs::create_directories(ctx.stagingDir, ec);
  if (ec) {
    const Error cause = fsError("mkdir", ctx.stagingDir, ec);
    return log::failed(Error::wrap(cause, "创建暂存目录失败"), "创建暂存目录失败：{}", cause);
  }
  const auto& plan = info.Files;
  log::step("开始下载更新：目标版本 {}，{} 个文件，暂存目录 {}", info.LatestVersion, plan.size(),
            ctx.stagingDir.string());

  std::int64_t total = 0;
  for (const auto& f : plan) total += f.Size;
  const std::int64_t ceiling = downloadCeiling(plan);
  std::int64_t completed = 0;
  const auto report = [&](std::string_view phase, std::size_t i, std::int64_t bytes) {
    reportProgress(ctx, phase, plan[i].Name, i + 1, plan.size(), bytes, total, percentOf(bytes, total));
  };

  for (std::size_t i = 0; i < plan.size(); ++i) {
    const UpdateFile& entry = plan[i];
    auto staged = safeTargetPath(ctx.stagingDir, entry.Name);
    if (!staged) return propagate(staged);
    // The folders down to staging, staging's own and the file: none may lead elsewhere.
    if (auto st = os::refuseLinks(ownFolder, *staged); !st) return st;
    // Nothing is installed that its signed list does not pin down.
    if (isBlank(entry.SHA256)) return failf("{} 缺少 SHA-256，不下载", entry.Name);
    if (auto [size, reusable] = reusableStagedFile(*staged, entry); reusable) {
      completed += size;
      report("verify", i, completed);
      continue;
    }
    // The zero time means nothing was reported yet, so the first callback of each entry gets
    // through.
    Clock::time_point lastReport{};
    const auto throttled = [&](std::int64_t n) {
      const auto now = Clock::now();
      if (lastReport != Clock::time_point{} && now - lastReport < kProgressInterval) return;
      lastReport = now;
      report("download", i, n + completed);
    };
    // The room is the ceiling less what finished entries really took; downloadFile uses it only
    // for an entry without a size.
    if (auto st = downloadFile(entry, *staged, *ctx.client, throttled, ceiling - completed, ctx.stop, deadline); !st) {
      return st;
    }
    auto size = fileSizeOf(*staged);
    if (!size) return propagate(size);
    completed += *size;
    report("verify", i, completed);
    // A full-length file can still be the wrong one. It is removed, and as its part file was
    // renamed away, the next run fetches it from the start.
    if (auto st = verifyFileSHA256(*staged, entry.SHA256); !st) {
      fs::remove(*staged, ec);
      return std::unexpected(Error::withCause(fmt::format("{} {}", entry.Name, st.error()), st.error()));
    }
  }
  // Passes 100 itself, because percentOf would give 0 for a plan that declares no sizes.
  reportProgress(ctx, "done", "", plan.size(), plan.size(), total, total, 100);
  return {};
}

}  // namespace

Status downloadUpdate(const UpdateInfo& info, const DownloadContext& ctx) {
  const auto deadline = Clock::now() + ctx.timeLimit;
  if (auto st = fetchPlan(info, ctx, deadline); !st) {
    // Only a failure is measured against the clock: a plan that completes just after the deadline
    // still succeeds.
    if (Clock::now() < deadline) return st;
    // Whatever the transfer said last, the time is what ended it.
    return std::unexpected(
        Error::withCause(fmt::format("更新下载超过 {}仍未完成，已停止；已下载的部分会保留，再次更新时接着下载",
                                     describeDuration(ctx.timeLimit)),
                         st.error()));
  }
  return {};
}

}  // namespace quorvel
