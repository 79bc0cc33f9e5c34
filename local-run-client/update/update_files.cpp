/*
 * Turns names from an update list into paths below a base folder, recognises names that need
 * special care, and checks files on disk by size and SHA-256. The name checks all start from
 * slashedName; safeTargetPath and isInstallationState then resolve the name with cleanSlashed,
 * while isWindowsAlias looks at each element as written. They judge the text alone and never look
 * at the disk. They are also independent: safeTargetPath accepts "config.json" and "con", so a
 * caller that must keep those out has to ask the other two as well.
 */
#include "update/update_files.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/os/files.h"
#include "utils/json.h"
#include "utils/utf8.h"
#include "utils/white_space.h"

namespace quorvel {
namespace fs = std::filesystem;
namespace {

// A share ("//host"): a name that points outside any folder it is joined to.
bool namesNetworkShare(std::string_view slashed) {
  // "//host" counts, but "///x" and a bare "//" do not; cleanSlashed folds those to one slash.
  return slashed.size() >= 3 && slashed.starts_with("//") && slashed[2] != '/';
}

// Removes "." elements, resolves "x/.." pairs and folds repeated separators.
// A leading "/" stays; ".." elements that cannot be resolved stay too.
std::string cleanSlashed(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  // `<=` allows a last pass at the very end of the path, which yields an empty part and is
  // skipped.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." that was kept must not be cancelled by the next one, or "../../x" would shrink to
      // "x". Under a root there is nothing above, so "/../x" becomes "/x".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string lowerHex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

// `name` trimmed, with Windows' backslashes as slashes.
std::string slashedName(std::string_view name) {
  std::string slashed(trimWhiteSpace(name));
  std::ranges::replace(slashed, '\\', '/');
  return slashed;
}

// Windows opens the device whatever extension follows its name.
bool isDeviceName(std::string_view element) {
  // Only the text before the first dot counts: "nul.tar.gz" gives "nul", and "aux .log" gives
  // "aux" once the space is dropped.
  std::string stem = lowerAscii(element.substr(0, element.find('.')));
  while (stem.ends_with(' ')) stem.pop_back();
  for (std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (stem == device) return true;
  }
  if (!stem.starts_with("com") && !stem.starts_with("lpt")) return false;
  // Exactly one port character may follow, so "com10" and "lpt" are ordinary names. The
  // superscript digits take more than one byte in UTF-8 and are compared as strings.
  const std::string_view port = std::string_view(stem).substr(3);
  const bool digit = port.size() == 1 && port[0] >= '0' && port[0] <= '9';
  return digit || port == "\u00b9" || port == "\u00b2" || port == "\u00b3";  // also COM¹ to COM³
}

bool looksLikeShortName(std::string_view element) {
  // Tries every "~", since an earlier one may be harmless: in "a~b~1" the second one matches.
  for (std::size_t i = element.find('~'); i != std::string_view::npos; i = element.find('~', i + 1)) {
    if (i + 1 < element.size() && element[i + 1] >= '0' && element[i + 1] <= '9') return true;
  }
  return false;
}

}  // namespace

// Changes A to Z only, whatever the locale, so the bytes of UTF-8 characters stay as they are.
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) { return json::keyMatches(a, b); }

// The replace handler puts a substitute character for invalid UTF-8, where the strict one would
// throw while an error message is being built.
std::string quoted(std::string_view text) {
  return json::Value(std::string(text)).dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

Result<fs::path> safeTargetPath(const fs::path& baseDir, std::string_view name) {
  const std::string slashed = slashedName(name);
  // A colon names a drive ("C:/x", or "C:x" in C:'s current folder) or, inside
  // a name, a hidden stream of another file ("quorvel.exe:x") on Windows; no
  // file of ours has one.
  if (utf8::hasControl(slashed)) return failf("非法的文件名: {}", quoted(name));
  if (namesNetworkShare(slashed) || slashed.find(':') != std::string::npos) {
    return failf("文件名包含非法路径: {}", quoted(name));
  }
  // Cleaning comes before the search for "..", so "a/x/../b.dll" is accepted as "a/b.dll", while
  // "a/../../x.dll" keeps its ".." and is refused. The search looks inside names too and so
  // refuses "a..b.dll".
  const std::string cleaned = cleanSlashed(slashed);
  if (cleaned == "." || cleaned == "/") return failf("非法的文件名: {}", quoted(name));
  if (cleaned.find("..") != std::string::npos) return failf("文件名包含非法路径: {}", quoted(name));

  std::string base = baseDir.lexically_normal().generic_string();
  while (base.size() > 1 && base.ends_with('/')) base.pop_back();
  // The prefix ends in exactly one slash, also for the base "/". With the slash, a neighbour such
  // as "/opt/quorvel2" cannot pass for "/opt/quorvel".
  const std::string prefix = base.ends_with('/') ? base : base + '/';
  // A leading slash is dropped: "/sub/x.dll" lands below the base as "sub/x.dll".
  const std::string joined = prefix + cleaned.substr(cleaned.starts_with('/') ? 1 : 0);
  if (!joined.starts_with(prefix) || joined.size() == prefix.size()) {
    return failf("文件名越出安装目录: {}", quoted(name));
  }
  return utf8::path(joined).make_preferred();
}

// The fixed names are compared with the whole cleaned path, so "models/config.json" is not state;
// the suffixes count in any folder. Dots and spaces come off the end after cleaning: "CONFIG.JSON.
// " becomes "config.json".
bool isInstallationState(std::string_view name) {
  std::string cleaned = cleanSlashed(lowerAscii(slashedName(name)));
  while (cleaned.ends_with('.') || cleaned.ends_with(' ')) cleaned.pop_back();
  static constexpr std::string_view kState[] = {"config.json",        "config.json.bad",       "quorvel-update.log",
                                                "phone_mic.crt",      "phone_mic.key",         ".quorvel-write-test",
                                                "quorvel-selfupdate", "quorvel-selfupdate.exe"};
  for (std::string_view s : kState) {
    if (cleaned == s) return true;
  }
  for (std::string_view suffix : {".updbak", ".updtmp", ".updnew", ".part"}) {
    if (cleaned.ends_with(suffix)) return true;
  }
  return false;
}

// Each element is tested, so a device name used as a folder ("models/nul/x.bin") is found as well.
// "." and ".." shrink to nothing and match neither test.
bool isWindowsAlias(std::string_view name) {
  const std::string slashed = slashedName(name);
  std::size_t pos = 0;
  while (pos <= slashed.size()) {
    std::size_t end = slashed.find('/', pos);
    if (end == std::string::npos) end = slashed.size();
    std::string_view element = std::string_view(slashed).substr(pos, end - pos);
    while (element.ends_with('.') || element.ends_with(' ')) element.remove_suffix(1);
    if (isDeviceName(element) || looksLikeShortName(element)) return true;
    pos = end + 1;
  }
  return false;
}

Result<std::string> fileSHA256(const fs::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(os::openForReading(path), &std::fclose);
  if (!file) {
    const Error cause = systemError("open", utf8::text(path), {errno, std::generic_category()});
    return std::unexpected(Error::wrap(cause, "校验失败"));
  }
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail("校验失败: 无法计算 SHA-256");
  std::vector<char> buf(1 << 16);
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), file.get());
    if (n > 0) EVP_DigestUpdate(ctx.get(), buf.data(), n);
    // A short read means either the end or an error, and only ferror tells which. A file of
    // exactly 65536 bytes needs a second read, which returns 0.
    if (n < buf.size()) {
      if (std::ferror(file.get())) {
        const Error cause = systemError("read", utf8::text(path), {errno, std::generic_category()});
        return std::unexpected(Error::wrap(cause, "校验失败"));
      }
      break;
    }
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
  return lowerHex(digest.data(), len);
}

Status verifyFileSHA256(const fs::path& path, std::string_view expectedHex) {
  // An unreadable file returns its own error and not a mismatch. A blank `expectedHex` can never
  // match, because the computed hash always has 64 digits.
  auto actual = fileSHA256(path);
  if (!actual) return propagate(actual);
  if (!equalIgnoringCase(trimWhiteSpace(expectedHex), *actual)) {
    return failf("哈希校验不通过（期望 {}，实际 {}）", expectedHex, *actual);
  }
  return {};
}

// A missing file is an error and not size 0, which lets the download code tell "nothing staged"
// from an empty file.
Result<std::int64_t> fileSizeOf(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(systemError("stat", path.string(), ec));
  return static_cast<std::int64_t>(size);
}

}  // namespace quorvel
