/*
 * Makes an access token, checks a given one against it, masks it in an address, and takes request
 * targets apart. A target is cut at its first "?": the path is decoded at once, while the query
 * stays raw until a lookup splits it into pairs. Escapes are undone only after splitting, so an
 * encoded "&" or "=" stays part of its name or value. The functions share no state.
 */
#include "platform/net/server_access.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>

namespace quorvel {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes %XX escapes (and "+" in queries); nullopt for a broken escape.
std::optional<std::string> unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both digits must lie inside the string: in "a%2", i is 1 and 1 + 2 reaches the size 3, so
      // the escape is broken.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2B" gives 2 * 16 + 11 = 43, a literal "+", which is not turned into a space since i
      // skips past it.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (s[i] == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

Result<std::string> newAccessToken() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    const char* reason = ERR_reason_error_string(ERR_get_error());
    return failf("读取随机数失败: {}", reason != nullptr ? reason : "unknown");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0f]);
  }
  return token;
}

// An empty token matches nothing, not even an empty guess. Equal sizes also keep the comparison
// within both buffers.
bool tokenMatches(std::string_view given, std::string_view token) {
  // The token's length is no secret; only its content must not leak.
  if (given.size() != token.size() || token.empty()) return false;
  return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string maskToken(std::string_view url) {
  std::string out(url);
  const auto at = out.find("token=");
  if (at == std::string::npos) return out;
  const auto begin = at + 6;
  // Without a later "&", find gives npos and the minimum falls back to the string's end.
  const auto end = std::min(out.find('&', begin), out.size());
  out.replace(begin, end - begin, end - begin, '*');
  return out;
}

RequestTarget splitTarget(std::string_view target) {
  const auto q = target.find('?');
  const std::string_view path = target.substr(0, q);
  RequestTarget out;
  // A path that does not decode matches no route: keep it raw.
  out.path = unescape(path, false).value_or(std::string(path));
  if (q != std::string_view::npos) out.query = target.substr(q + 1);
  return out;
}

std::optional<std::string> queryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Moves on before any `continue`, so skipped pairs cannot stall the loop.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const auto eq = pair.find('=');
    const auto name = unescape(pair.substr(0, eq), true);
    if (!name || *name != key) continue;
    // A bare name yields an empty string, distinct from nullopt for an absent key.
    auto value = unescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
    if (value) return value;
  }
  return std::nullopt;
}

}  // namespace quorvel
