/*
 * Fetches the update server's signed file lists and decides whether they may be used.
 * fetchSignedJSON yields bytes only once the key verifies them; fetchUpdateManifest and
 * fetchSnapshot then decode them, compare what the document says it is with what was asked for,
 * and check its entries. Failures built from the fixed messages are recognised by isRefusal, which
 * fetchVersionSnapshot uses to tell a document it must reject from one it can do without. The
 * remaining functions build snapshot addresses and filter, index and compare entries.
 */
#include "update/update_snapshot.h"

#include "update/update_expiry.h"
#include "update/update_files.h"
#include "utils/utf8.h"
#include "utils/white_space.h"

namespace quorvel {
namespace {

// checkSignedEntries puts this text into its error and isRefusal searches for it there, so both
// must keep using the same constant.
constexpr std::string_view kUncheckable = "缺少 SHA-256 或大小";

// Accepts either letter case but no surrounding space, so callers trim first.
bool isHexDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

constexpr std::string_view kNotInstallable =
    "不可由更新写入（属于本机安装、是 Windows 的设备名或短文件名，或名称含控制字符）";

// The varying detail goes into the cause because isRefusal compares the message itself for
// equality.
std::unexpected<Error> refusal(std::string_view message, std::string reason) {
  return std::unexpected(Error::withCause(std::string(message), Error(std::move(reason))));
}

std::unexpected<Error> badSignature(std::string reason) { return refusal(kBadSignature, std::move(reason)); }

// Kind and product are printed untrimmed, just as checkBinding compares them, so a stray space
// there shows in the error.
std::string describe(const DocumentBinding& b) {
  return fmt::format("{} {} {}（{}）", b.product, b.kind, trimWhiteSpace(b.version), trimWhiteSpace(b.platform));
}

}  // namespace

Status checkBinding(const DocumentBinding& got, const DocumentBinding& want, std::string_view url) {
  // Only a blank kind or platform counts as the old layout; a blank product or version falls
  // through to the mismatch below.
  if (isBlank(got.kind) || isBlank(got.platform)) {
    return refusal(kOldLayout, fmt::format("缺少 kind 或 platform：{}", trimWhiteSpace(url)));
  }
  // Kind must match exactly, while the other three ignore letter case: a platform of " Windows "
  // matches "windows", but a kind in other capitals is refused.
  const bool same = got.kind == want.kind && equalIgnoringCase(trimWhiteSpace(got.platform), want.platform) &&
                    equalIgnoringCase(trimWhiteSpace(got.version), trimWhiteSpace(want.version)) &&
                    equalIgnoringCase(got.product, want.product);
  if (same) return {};
  return refusal(kMismatchedDocument,
                 fmt::format("期望 {}，收到 {}：{}", describe(want), describe(got), trimWhiteSpace(url)));
}

// The binding holds views into the record, so the record must outlive it; never pass a temporary
// whose binding is kept.
DocumentBinding bindingOf(const UpdateManifest& m) { return {m.Kind, m.Product, m.Latest, m.Platform}; }
DocumentBinding bindingOf(const UpdateSnapshot& s) { return {s.Kind, s.Product, s.Version, s.Platform}; }

Result<std::string> fetchSignedJSON(const HttpSettings& http, const UpdateKey& key, std::string_view url,
                                    std::size_t maxBytes) {
  auto bytes = fetchUpdateJSON(http, url, maxBytes);
  if (!bytes) return propagate(bytes);
  const std::string sigURL = signatureURL(url);
  auto sig = fetchUpdateJSON(http, sigURL, kSignatureMaxBytes + 1);
  // Failing to fetch the signature is itself a refusal, whereas failing to fetch the document
  // above passes its own error on.
  if (!sig) return badSignature(fmt::format("无法取得签名 {}（{}）", sigURL, sig.error()));
  if (!key.verifies(*bytes, *sig)) return badSignature(fmt::format("签名与文档不符：{}", trimWhiteSpace(url)));
  return std::move(*bytes);
}

bool isRefusal(const Error& e) {
  const std::string& m = e.message();
  // The first three messages stand alone; the expiry text may have more after it, and the entry
  // texts follow the document and file name, hence the prefix test and the searches.
  return m == kBadSignature || m == kOldLayout || m == kMismatchedDocument || m.starts_with(kExpired) ||
         m.find(kUncheckable) != std::string::npos || m.find(kNotInstallable) != std::string::npos;
}

// One bad entry rejects the whole list, including entries for other platforms, since this runs
// before any filtering. A size of 0 passes and -1 fails; an empty list passes.
Status checkSignedEntries(const std::vector<UpdateFile>& files, std::string_view document) {
  for (const auto& f : files) {
    if (f.Size < 0 || !isHexDigest(trimWhiteSpace(f.SHA256))) {
      return failf("{}中的文件 {} {}", document, quorvel::quoted(f.Name), kUncheckable);
    }
    // Windows rules on every system: a list published for Windows is checked wherever it is read.
    if (isInstallationState(f.Name) || isWindowsAlias(f.Name) || utf8::hasControl(trimWhiteSpace(f.Name))) {
      return failf("{}中的文件 {} {}", document, quorvel::quoted(f.Name), kNotInstallable);
    }
  }
  return {};
}

Result<UpdateManifest> fetchUpdateManifest(const HttpSettings& http, const UpdateKey& key, std::string_view url,
                                           std::chrono::system_clock::time_point now) {
  auto bytes = fetchSignedJSON(http, key, url, kManifestMaxBytes);
  if (!bytes) return propagate(bytes);
  UpdateManifest m;
  if (auto st = json::decodeDocument(*bytes, m); !st) {
    return std::unexpected(Error::wrap(st.error(), "解析更新清单失败"));
  }
  // Must come before the binding check, which compares Latest with itself and so would not notice
  // a blank one.
  if (isBlank(m.Latest)) return fail("更新清单缺少 latest 字段");
  if (auto st = checkBinding(bindingOf(m), {kManifestKind, kUpdateProduct, m.Latest, kUpdatePlatform}, url); !st) {
    return propagate(st);
  }
  if (auto st = checkNotExpired(m.Expires, now); !st) return propagate(st);
  if (auto st = checkSignedEntries(m.Files, "更新清单"); !st) return propagate(st);
  return m;
}

Result<UpdateSnapshot> fetchSnapshot(const HttpSettings& http, const UpdateKey& key, std::string_view url,
                                     std::string_view version) {
  auto bytes = fetchSignedJSON(http, key, url, kSnapshotMaxBytes);
  if (!bytes) return propagate(bytes);
  UpdateSnapshot s;
  if (auto st = json::decodeDocument(*bytes, s); !st) {
    return std::unexpected(Error::wrap(st.error(), "解析版本快照失败"));
  }
  if (auto st = checkBinding(bindingOf(s), {kSnapshotKind, kUpdateProduct, version, kUpdatePlatform}, url); !st) {
    return propagate(st);
  }
  // This is not a refusal, so fetchVersionSnapshot turns it into "none".
  if (s.Files.empty()) return fail("版本快照里没有文件");
  if (auto st = checkSignedEntries(s.Files, "版本快照"); !st) return propagate(st);
  return s;
}

Result<std::optional<UpdateSnapshot>> fetchVersionSnapshot(const HttpSettings& http, const UpdateKey& key,
                                                           std::string_view dirURL, std::string_view version) {
  // A version with no usable character, such as "版本", would otherwise ask for a document named
  // just ".json".
  if (dirURL.empty() || sanitizeVersionForURL(version).empty()) return std::nullopt;
  auto snap = fetchSnapshot(http, key, snapshotURLForVersion(dirURL, version), version);
  if (!snap) {
    // A refusal must reach the caller; a failed download or unreadable JSON only means there is no
    // snapshot to work with.
    if (isRefusal(snap.error())) return propagate(snap);
    return std::nullopt;
  }
  return std::optional(std::move(*snap));
}

std::string snapshotDirURL(std::string_view snapshotURL) {
  const std::string_view url = trimWhiteSpace(snapshotURL);
  const std::size_t sep = url.find_last_of("/\\");
  if (sep == std::string_view::npos) return "";
  return std::string(url.substr(0, sep + 1));
}

// Distinct versions can give one name: "1.2.3 beta" and "1.2.3beta" both become "1.2.3beta".
// fetchSnapshot still compares the document with the unsanitized version, so the wrong one is
// refused.
std::string sanitizeVersionForURL(std::string_view version) {
  std::string out;
  for (char c : trimWhiteSpace(version)) {
    const bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (keep) out += c;
  }
  return out;
}

std::string snapshotURLForVersion(std::string_view dirURL, std::string_view version) {
  // Lets the folder be given with or without its final slash; only one slash is dropped.
  if (dirURL.ends_with('/')) dirURL.remove_suffix(1);
  return fmt::format("{}/{}.json", dirURL, sanitizeVersionForURL(version));
}

std::vector<UpdateFile> filterUpdateFiles(const std::vector<UpdateFile>& files) {
  std::vector<UpdateFile> out;
  for (const auto& f : files) {
    // An entry without a platform is meant for every system.
    const bool forUs = f.Platform.empty() || equalIgnoringCase(f.Platform, kUpdatePlatform);
    if (forUs && !isBlank(f.Name) && !isBlank(f.URL)) out.push_back(f);
  }
  return out;
}

std::string snapshotKey(std::string_view name) { return lowerAscii(trimWhiteSpace(name)); }

SnapshotIndex indexSnapshotFiles(const std::vector<UpdateFile>& files) {
  SnapshotIndex index;
  // Assignment through [] overwrites; insert or emplace would keep the first entry instead.
  for (const auto& f : files) index[snapshotKey(f.Name)] = f;
  return index;
}

// Two blank hashes do not match, so entries without a hash count as different even when their
// sizes agree.
bool sameFileContent(const UpdateFile& a, const UpdateFile& b) {
  return a.Size == b.Size && !isBlank(a.SHA256) && !isBlank(b.SHA256) &&
         equalIgnoringCase(trimWhiteSpace(a.SHA256), trimWhiteSpace(b.SHA256));
}

}  // namespace quorvel
