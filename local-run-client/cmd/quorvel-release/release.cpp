/*
 * Builds, re-signs and checks a tree of update files whose documents are signed with an Ed25519
 * key. Publishing validates its input, copies the build into a folder for the version, records
 * size and hash of each copy, then signs a snapshot of that version and finally the manifest that
 * points to it. Re-signing changes nothing in the manifest but its expiry, and only after proving
 * that the same key signed it. Verification walks the other way, from the public key to the
 * manifest, the snapshots and the listed files, and collects problems as text. The shared layout
 * is update/manifest.json, update/snapshots and update/files, each document having its signature
 * beside it with ".sig" appended.
 */
#include "cmd/quorvel-release/release.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>

#include "platform/os/files.h"
#include "update/update_files.h"
#include "update/update_records.h"
#include "update/update_signature.h"
#include "update/update_snapshot.h"
#include "update/update_version.h"
#include "utils/utf8.h"
#include "utils/white_space.h"

namespace quorvel::release {
namespace fs = std::filesystem;
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
using BioPtr = std::unique_ptr<BIO, int (*)(BIO*)>;

// A PEM key is well below this.
constexpr std::size_t kKeyFileMaxBytes = 65536;

Error fsError(const char* op, const fs::path& p, std::error_code ec) { return systemError(op, utf8::text(p), ec); }

// The pointer obtained here belongs to the BIO, so the bytes are copied into a string that can
// outlive it.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// Accepts only an Ed25519 key, because signBytes relies on the 64-byte signature and on signing
// without a separate digest. Another key type, or text that is not a PEM key, gives the same
// error.
Result<PkeyPtr> loadPrivateKey(const fs::path& path) {
  auto text = os::readFile(path, kKeyFileMaxBytes);
  if (!text) return std::unexpected(Error::wrap(text.error(), "无法读取私钥"));
  // The BIO reads the bytes of `text` in place without copying, so `text` must outlive it. The
  // read limit of 65536 keeps the size well within an int.
  BioPtr bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())), &BIO_free);
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  // The null test has to come first, since a failed parse leaves no key whose type could be asked.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    return failf("{} 不是 Ed25519 私钥（PEM）", utf8::text(path));
  }
  return key;
}

// Takes an unsigned byte, so the bytes of non-ASCII UTF-8 text are 128 and above instead of
// negative, and fall outside every range here.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// A relative name as an address path: each byte outside the unreserved set is %XX.
std::string percentEncode(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    // The slash is kept so that folders in the name stay folders in the address.
    if (isUnreserved(c) || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high half of the byte comes first: 0xE4 gives index 14, "E", then index 4, "4", so the
      // output is "%E4". An unsigned c keeps both indexes within 0 to 15.
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Undoes percentEncode, and also accepts lower-case hex digits. A cut-off or non-hex escape gives
// no result instead of being copied through.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two digits must follow the percent sign. For "%4" the test is 0 + 2 >= 2 and fails the text;
    // for "%41" it is 2 >= 3, so decoding goes on and yields 4 * 16 + 1 = 65, "A".
    if (i + 2 >= text.size()) return std::nullopt;
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    // Skips the two digits; the loop's own increment steps over the percent sign.
    i += 2;
  }
  return out;
}

// The document and its signature, signed with `key`.
Status writeSigned(const fs::path& path, const json::Value& document, const fs::path& key) {
  // The document is turned into text once, and those exact bytes are both signed and written.
  // Dumping it a second time for the file would make the signature depend on both dumps being
  // identical.
  const std::string bytes = json::dump(document, true);
  auto sig = signBytes(key, bytes);
  // When signing fails, neither file has been touched.
  if (!sig) return propagate(sig);
  fs::path sigPath = path;
  // This appends to the file name without a separator, giving "manifest.json.sig"; readSigned
  // builds the name the same way.
  sigPath += ".sig";
  // The signature first: a reader that sees the new document sees its signature.
  if (auto st = os::writeFileReplacing(sigPath, *sig + "\n", 0644); !st) return st;
  return os::writeFileReplacing(path, bytes, 0644);
}

std::string normalizedBase(std::string_view url) {
  std::string base(trimWhiteSpace(url));
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// The files of the build, by relative name with "/", in name order.
Result<std::vector<std::string>> buildFiles(const fs::path& from) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return failf("构建目录不存在: {}", utf8::text(from));
  std::vector<std::string> names;
  // The error code form of increment does not throw on a folder that cannot be read; the loop ends
  // and the error is returned after it, so a partial list is never published.
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(from);
    // This must come before the two tests below, which follow links and would report the link's
    // target instead.
    if (it->is_symlink(ec)) return failf("构建目录里有符号链接，不发布: {}", utf8::genericText(rel));
    // Folders are not listed themselves, only implied by the names of their files, so an empty
    // folder is not published.
    if (it->is_directory(ec)) continue;
    if (!it->is_regular_file(ec)) return failf("构建目录里有不是普通文件的条目: {}", utf8::genericText(rel));
    // These entries are left out silently, whereas the other unsuitable ones stop the publication.
    if (isInstallationState(utf8::genericText(rel))) continue;
    // The program would refuse the whole list for it.
    if (isWindowsAlias(utf8::genericText(rel))) {
      return failf("构建目录里有 Windows 设备名或短文件名形式的名称，不发布: {}", utf8::genericText(rel));
    }
    names.push_back(utf8::genericText(rel));
  }
  if (ec) return std::unexpected(fsError("list", from, ec));
  // Directory iteration has no defined order; sorting makes the file list of the signed documents
  // independent of it.
  std::sort(names.begin(), names.end());
  if (names.empty()) return failf("构建目录里没有可发布的文件: {}", utf8::text(from));
  return names;
}

// Gives the snapshot's name on disk and in its address alike, so publish and verify agree on both.
std::string versionFileName(std::string_view version) { return std::string(version) + ".json"; }

// Only regular files that lie in the tree itself count: a link may lead out of
// it, and a FIFO or device would be read for ever.
Status requireFileInTree(const fs::path& to, const fs::path& path) {
  if (auto st = os::refuseLinks(to, path); !st) return st;
  // A missing file is left to the reader, which names it as missing.
  if (os::entryKind(path) == os::EntryKind::Folder) return failf("{} 不是普通文件", utf8::text(path));
  return {};
}

// Checks one listed file against the tree; adds what is wrong to `problems`.
void checkListed(const fs::path& to, const std::string& base, const UpdateFile& f, const std::string& where,
                 std::vector<std::string>& problems) {
  // The closing slash matters: without it an address under "/update/files-old/" would pass as
  // well.
  const std::string prefix = base + "/update/files/";
  if (!f.URL.starts_with(prefix)) {
    problems.push_back(fmt::format("{}：{} 的地址不在 {} 下：{}", where, f.Name, prefix, f.URL));
    return;
  }
  // Cuts off the base and its slash, leaving a path relative to the tree that starts with
  // "update/files/". Decoding comes before safeTargetPath, so an encoded ".." is judged as the two
  // dots it stands for.
  auto rel = percentDecode(std::string_view(f.URL).substr(base.size() + 1));
  auto local = rel ? safeTargetPath(to, *rel) : Result<fs::path>(fail("地址无效"));
  if (!local) {
    problems.push_back(fmt::format("{}：{} 的地址无效：{}", where, f.Name, f.URL));
    return;
  }
  if (auto st = requireFileInTree(to, *local); !st) {
    problems.push_back(fmt::format("{}：{} {}", where, f.Name, st.error()));
    return;
  }
  auto size = fileSizeOf(*local);
  if (!size) {
    problems.push_back(fmt::format("{}：{} 的文件缺失：{}", where, f.Name, utf8::text(*local)));
    return;
  }
  // The size is compared before hashing, so a truncated file is reported without being read in
  // full. Each failed step returns, so one listed file adds at most one problem.
  if (*size != f.Size) {
    problems.push_back(fmt::format("{}：{} 的大小不符（清单 {}，实际 {}）", where, f.Name, f.Size, *size));
    return;
  }
  if (auto st = verifyFileSHA256(*local, f.SHA256); !st) {
    problems.push_back(fmt::format("{}：{} {}", where, f.Name, st.error()));
  }
}

// Reads a signed document of the tree; adds what is wrong to `problems`.
std::optional<std::string> readSigned(const fs::path& to, const fs::path& path, std::size_t maxBytes,
                                      const UpdateKey& key, const std::string& where,
                                      std::vector<std::string>& problems) {
  fs::path sigPath = path;
  sigPath += ".sig";
  // Both paths are checked before either file is opened.
  for (const auto& p : {path, sigPath}) {
    if (auto st = requireFileInTree(to, p); !st) {
      problems.push_back(fmt::format("{}：{}", where, st.error()));
      return std::nullopt;
    }
  }
  auto bytes = os::readFile(path, maxBytes);
  if (!bytes) {
    problems.push_back(fmt::format("{}：无法读取（{}）", where, bytes.error()));
    return std::nullopt;
  }
  auto sig = os::readFile(sigPath, kSignatureMaxBytes);
  if (!sig) {
    problems.push_back(fmt::format("{}：缺少签名 {}", where, utf8::text(sigPath)));
    return std::nullopt;
  }
  // The signature covers the raw bytes, so it is checked before anyone parses them. Callers get
  // text only when it passed; otherwise exactly one problem has been added, which resign relies
  // on.
  if (!key.verifies(*bytes, *sig)) {
    problems.push_back(fmt::format("{}：签名无效", where));
    return std::nullopt;
  }
  return std::move(*bytes);
}

// A manifest that expired as it was signed would reach nobody.
Status requireFuture(UtcTime expires) {
  // An expiry equal to the present moment is refused too.
  if (expires > std::chrono::system_clock::now()) return {};
  return failf("有效期 {} 不在将来，不签名", formatUtcTime(expires));
}

// The public half of the private key at `path`, to check what it signed.
Result<UpdateKey> publicHalf(const fs::path& path) {
  auto key = loadPrivateKey(path);
  if (!key) return propagate(key);
  BioPtr pem(BIO_new(BIO_s_mem()), &BIO_free);
  if (!pem || PEM_write_bio_PUBKEY(pem.get(), key->get()) != 1) return fail("无法导出公钥");
  // The argument is the whole PEM text, the same form that keygen writes to the public key file
  // and verify reads back.
  return UpdateKey::fromBase64(bioText(pem.get()));
}

// A version as it may name a release and its files' folder.
bool isVersionName(std::string_view version) {
  // The version becomes a folder name, a file name and part of an address without further
  // escaping, so it is accepted only if sanitising would leave it unchanged. The digit rule also
  // turns away names such as "beta" or "..".
  return !version.empty() && sanitizeVersionForURL(version) == version &&
         version.find_first_of("0123456789") != std::string_view::npos;
}

std::unexpected<Error> invalidVersion(std::string_view what, std::string_view given) {
  return failf("{}无效: {}（只能含字母、数字、\".\"、\"_\"、\"-\"）", what, quorvel::quoted(given));
}

// True when writing `manifest`, read from `document`, gives `document` again
// but for its expiry: what the record does not hold would be lost on signing.
bool writesBackAsItWas(json::Value document, const UpdateManifest& manifest) {
  // `document` is the function's own copy, so erasing the expiry does not affect the caller. The
  // expiry is left out because it is the one field resign replaces.
  json::Value written = toJson(manifest);
  document.erase("expires");
  written.erase("expires");
  return document == written;
}

}  // namespace

Result<UtcTime> expiryAfter(std::string_view days, std::chrono::system_clock::time_point now) {
  int n = 0;
  const auto [end, ec] = std::from_chars(days.data(), days.data() + days.size(), n);
  // The whole text must be the number: "28" passes, while "28d" stops early at the "d", and " 28"
  // or "+28" does not parse at all. A number too large for an int sets the error code.
  if (ec != std::errc{} || end != days.data() + days.size() || n < 1 || n > kMaxExpiryDays) {
    return failf("有效期天数必须是 1 到 {} 的整数: {}", kMaxExpiryDays, quorvel::quoted(days));
  }
  // Fractions of a second are dropped first: one day from 12:00:00.7 is 12:00:00 on the next day.
  return std::chrono::floor<std::chrono::seconds>(now) + std::chrono::days(n);
}

// Reads the key file on each call and keeps no key between calls. publish also uses it on empty
// input, purely to learn whether the key works.
Result<std::string> signBytes(const fs::path& keyPath, std::string_view bytes) {
  auto key = loadPrivateKey(keyPath);
  if (!key) return propagate(key);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // An Ed25519 signature is exactly 64 bytes, which is why loadPrivateKey refuses other key types.
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  // No digest is named because Ed25519 does its own hashing, and OpenSSL offers it only as a
  // one-shot call over the complete message, not in pieces.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1) {
    return fail("签名失败");
  }
  return encodeBase64(std::string_view(reinterpret_cast<const char*>(sig), len));
}

Status keygen(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fsError("mkdir", dir, ec));
  const fs::path priv = dir / kPrivateKeyFile, pub = dir / kPublicKeyFile;
  // Both names are checked before a key is generated, so finding either file leaves the other as
  // it was and never produces a mixed pair.
  for (const auto& p : {priv, pub}) {
    if (fs::exists(p, ec)) return failf("{} 已存在，不覆盖", utf8::text(p));
  }
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  BioPtr privText(BIO_new(BIO_s_mem()), &BIO_free), pubText(BIO_new(BIO_s_mem()), &BIO_free);
  // The null cipher writes the private key as unencrypted PEM, so loading it for signing needs no
  // passphrase.
  if (!key || !privText || !pubText ||
      PEM_write_bio_PrivateKey(privText.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_PUBKEY(pubText.get(), key.get()) != 1) {
    return fail("生成密钥失败");
  }
  // The private key is created with access for its owner only. If that fails, no public key is
  // written.
  if (auto st = os::writeNewFile(priv, bioText(privText.get()), 0600); !st) return st;
  return os::writeNewFile(pub, bioText(pubText.get()), 0644);
}

// The order is the contract: all input checks come first, then the copies, then the snapshot, and
// the manifest last. Returns the relative names of the published files.
Result<std::vector<std::string>> publish(const PublishOptions& o) {
  const std::string version(trimWhiteSpace(o.version));
  if (!isVersionName(version)) return invalidVersion("版本号", o.version);
  const std::string minSupported(trimWhiteSpace(o.minSupported));
  if (!minSupported.empty() && !isVersionName(minSupported)) return invalidVersion("最低支持版本", o.minSupported);
  if (compareVersion(minSupported, version) > 0) {
    return failf("最低支持版本 {} 比发布的版本 {} 新，不发布", minSupported, version);
  }
  const std::string platform = o.platform.empty() ? std::string(kUpdatePlatform) : o.platform;
  if (platform != "windows" && platform != "linux") return failf("平台只能是 windows 或 linux: {}", platform);
  const std::string base = normalizedBase(o.baseURL);
  if (!base.starts_with("https://") || base.size() == 8) return failf("基础地址必须是 https:// 地址: {}", o.baseURL);
  if (auto st = requireFuture(o.expires); !st) return propagate(st);
  // A key that cannot sign stops us before anything is written.
  if (auto probe = signBytes(o.key, ""); !probe) return propagate(probe);
  // Listing the build here means that a link or a refused name in it stops the run while the
  // server folder is still unchanged.
  auto names = buildFiles(o.from);
  if (!names) return propagate(names);

  const fs::path update = o.to / "update";
  const fs::path snapshots = update / "snapshots";
  const fs::path manifestPath = update / "manifest.json";
  const fs::path filesDir = update / "files" / version;
  // Nothing is read, written or deleted through a link: it could lead out of the tree.
  for (const auto& p : {filesDir, snapshots / versionFileName(version), manifestPath}) {
    if (auto st = os::refuseLinks(o.to, p); !st) return propagate(st);
  }
  std::error_code ec;
  // The snapshot file is what marks a version as published. Its content is not looked at; its
  // presence alone blocks a second publication.
  if (fs::exists(snapshots / versionFileName(version), ec)) return failf("版本 {} 已经发布过，不再发布", version);
  if (fs::exists(manifestPath, ec)) {
    UpdateManifest published;
    auto text = os::readFile(manifestPath, kManifestMaxBytes);
    // A manifest that is there but cannot be read stops the run, because the new version could not
    // be compared with the published one.
    if (!text || !json::decodeDocument(*text, published)) {
      return failf("无法读取已发布的清单 {}，不发布", utf8::text(manifestPath));
    }
    // Equal versions are refused along with older ones, so Latest only moves forward.
    if (compareVersion(version, published.Latest) <= 0) {
      return failf("版本 {} 不比已发布的 {} 新，不发布", version, published.Latest);
    }
  }

  // Files of a publication that stopped before its snapshot belong to no version: start afresh.
  fs::remove_all(filesDir, ec);
  std::vector<UpdateFile> entries;
  for (const auto& name : *names) {
    const fs::path target = filesDir / utf8::path(name);
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(fsError("mkdir", target.parent_path(), ec));
    fs::copy_file(o.from / utf8::path(name), target, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(fsError("copy", target, ec));
    // Size and hash are taken from the copy in the server tree, not from the build folder, so they
    // describe the bytes that will be served.
    auto size = fileSizeOf(target);
    if (!size) return propagate(size);
    auto hash = fileSHA256(target);
    if (!hash) return propagate(hash);
    // The copy keeps the plain name while the address carries the encoded one: "data/a b.txt" is
    // listed under that name with an address ending in "data/a%20b.txt".
    entries.push_back(
        {name, fmt::format("{}/update/files/{}/{}", base, version, percentEncode(name)), *size, *hash, platform});
  }

  const std::string releasedAt = o.releasedAt.empty() ? formatUtcDate(std::chrono::system_clock::now()) : o.releasedAt;
  const UpdateSnapshot snapshot{.Kind = std::string(kSnapshotKind),
                                .Platform = platform,
                                .Product = std::string(kUpdateProduct),
                                .Version = version,
                                .ReleasedAt = releasedAt,
                                .Files = entries};
  fs::create_directories(snapshots, ec);
  if (ec) return std::unexpected(fsError("mkdir", snapshots, ec));
  // The manifest refers to this snapshot by address, so the snapshot has to exist first; if
  // writing it fails, the previous manifest stays in place.
  if (auto st = writeSigned(snapshots / versionFileName(version), toJson(snapshot), o.key); !st) return propagate(st);

  // Carries the same file entries as the snapshot. The snapshot address is built from `base`, and
  // verify later recovers the base address from it.
  const UpdateManifest manifest{.Kind = std::string(kManifestKind),
                                .Platform = platform,
                                .Product = std::string(kUpdateProduct),
                                .Latest = version,
                                .MinSupported = minSupported,
                                .ReleasedAt = releasedAt,
                                .Notes = o.notes,
                                .Force = o.force,
                                .Snapshot = base + "/update/snapshots/" + versionFileName(version),
                                .Files = entries,
                                .Expires = formatUtcTime(o.expires)};
  if (auto st = writeSigned(manifestPath, toJson(manifest), o.key); !st) return propagate(st);
  return std::move(*names);
}

Result<std::string> resign(const fs::path& to, const fs::path& key, UtcTime expires) {
  if (auto st = requireFuture(expires); !st) return propagate(st);
  // The manifest is checked against the public half of the very key that will sign it, so this
  // cannot put a new signature on a document that another key signed or that changed since.
  auto ownKey = publicHalf(key);
  if (!ownKey) return propagate(ownKey);
  const fs::path manifestPath = to / "update" / "manifest.json";
  std::vector<std::string> problems;
  auto text = readSigned(to, manifestPath, kManifestMaxBytes, *ownKey, "manifest.json", problems);
  // readSigned adds a problem whenever it returns nothing, so the list has a first entry here.
  if (!text) return failf("{}，不重新签名", problems.front());
  UpdateManifest manifest;
  auto document = json::parse(*text);
  // The text is read twice: as a plain JSON tree that keeps every field, and as the record that
  // knows only its own. The comparison below needs both.
  if (!document || !json::decodeDocument(*text, manifest)) return fail("manifest.json：无法解析，不重新签名");
  // Latest and Platform are compared with the manifest's own values, since nothing outside it says
  // what they should be; the kind and the product are what this call really tests.
  if (auto st = checkBinding(bindingOf(manifest), {kManifestKind, kUpdateProduct, manifest.Latest, manifest.Platform},
                             "manifest.json");
      !st) {
    return failf("{}（{}），请重新发布", st.error(), *st.error().cause());
  }
  if (!writesBackAsItWas(*document, manifest)) {
    return fail("manifest.json：有本工具写不回原样的内容（不认识的字段或别的写法），不重新签名");
  }
  // The comparison above has shown that everything else is written back unchanged, so the expiry
  // is the only difference in the new document.
  manifest.Expires = formatUtcTime(expires);
  if (auto st = writeSigned(manifestPath, toJson(manifest), key); !st) return propagate(st);
  return manifest.Latest;
}

// Returns an empty list when nothing is wrong. It returns early only where later checks would lack
// their basis, such as a readable manifest or the base address; other findings are added and the
// checks go on.
std::vector<std::string> verify(const fs::path& to, const fs::path& publicKey,
                                std::chrono::system_clock::time_point now) {
  std::vector<std::string> problems;
  auto keyText = os::readFile(publicKey, kKeyFileMaxBytes);
  if (!keyText) return {fmt::format("无法读取公钥：{}", keyText.error())};
  auto key = UpdateKey::fromBase64(*keyText);
  if (!key) return {fmt::format("{}：{}", utf8::text(publicKey), key.error())};

  const fs::path update = to / "update";
  auto manifestText = readSigned(to, update / "manifest.json", kManifestMaxBytes, *key, "manifest.json", problems);
  if (!manifestText) return problems;
  UpdateManifest manifest;
  if (auto st = json::decodeDocument(*manifestText, manifest); !st) {
    problems.push_back(fmt::format("manifest.json：无法解析（{}）", st.error()));
    return problems;
  }
  if (auto st = checkBinding(bindingOf(manifest), {kManifestKind, kUpdateProduct, manifest.Latest, manifest.Platform},
                             "manifest.json");
      !st) {
    problems.push_back(fmt::format("{}（{}）", st.error(), *st.error().cause()));
    return problems;
  }
  // An expired manifest is reported, yet its files and the snapshots are still checked.
  if (auto st = checkNotExpired(manifest.Expires, now); !st)
    problems.push_back("manifest.json：" + st.error().message());
  if (auto st = checkSignedEntries(manifest.Files, "更新清单"); !st) problems.push_back(st.error().message());

  // The manifest names the newest snapshot by its address, which gives the base address.
  const std::string tail = "/update/snapshots/" + versionFileName(manifest.Latest);
  if (!manifest.Snapshot.ends_with(tail)) {
    problems.push_back(fmt::format("manifest.json：快照地址 {} 不是 …{}", manifest.Snapshot, tail));
    return problems;
  }
  // What precedes the tail is the base address. For version 1.4.0 the tail
  // "/update/snapshots/1.4.0.json" has 28 characters, so an address of 48 characters leaves a base
  // of 20.
  const std::string base = manifest.Snapshot.substr(0, manifest.Snapshot.size() - tail.size());
  for (const auto& f : manifest.Files) checkListed(to, base, f, "manifest.json", problems);

  std::vector<fs::path> documents;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(update / "snapshots", ec)) {
    // Signature files do not match, because the extension of "1.4.0.json.sig" is ".sig";
    // readSigned finds them from the document's path.
    if (e.path().extension() == ".json") documents.push_back(e.path());
  }
  // Keeps the order of the reported problems independent of the order in which the folder is
  // listed.
  std::sort(documents.begin(), documents.end());
  if (std::find(documents.begin(), documents.end(), update / "snapshots" / versionFileName(manifest.Latest)) ==
      documents.end()) {
    problems.push_back(fmt::format("缺少最新版本 {} 的快照", manifest.Latest));
  }
  for (const auto& doc : documents) {
    const std::string where = "snapshots/" + utf8::text(doc.filename());
    auto text = readSigned(to, doc, kSnapshotMaxBytes, *key, where, problems);
    // A snapshot that fails is skipped, and the remaining ones are still checked.
    if (!text) continue;
    UpdateSnapshot snap;
    if (auto st = json::decodeDocument(*text, snap); !st) {
      problems.push_back(fmt::format("{}：无法解析（{}）", where, st.error()));
      continue;
    }
    std::string named = utf8::text(doc.filename());
    // "1.4.0.json" has 10 characters, and dropping the 5 of ".json" leaves "1.4.0", the version
    // that the snapshot must state.
    named.resize(named.size() - std::string_view(".json").size());
    // Here the expected version comes from the file name and the platform from the manifest, so a
    // correctly signed snapshot stored under another version's name is still reported.
    if (auto st = checkBinding(bindingOf(snap), {kSnapshotKind, kUpdateProduct, named, manifest.Platform}, where);
        !st) {
      problems.push_back(fmt::format("{}（{}）", st.error(), *st.error().cause()));
      continue;
    }
    if (auto st = checkSignedEntries(snap.Files, "版本快照"); !st)
      problems.push_back(where + "：" + st.error().message());
    // Files of older versions are held to the base address of the current manifest as well.
    for (const auto& f : snap.Files) checkListed(to, base, f, where, problems);
  }
  return problems;
}

}  // namespace quorvel::release
