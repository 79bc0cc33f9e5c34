/*
 * Checks detached Ed25519 signatures over update documents and builds the address where a
 * signature is found. Text goes through a strict base64 decoder, both for the public key and for
 * the signature, and OpenSSL does the verification over the document's exact bytes. A document
 * must therefore be verified as received, not after being parsed and written again.
 */
#include "update/update_signature.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <optional>

#include "utils/white_space.h"

namespace quorvel {

struct UpdateKey::Pkey {
  EVP_PKEY* p = nullptr;
  // EVP_PKEY_free accepts null, so a key that failed to parse needs no special case.
  ~Pkey() { EVP_PKEY_free(p); }
};

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock tolerates white space around the text, so the alphabet is checked here first;
  // this also fixes where "=" may stand.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // "=" only as the last one or two characters.
    const bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!alnum && c != '+' && c != '/' && !pad) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t len = static_cast<std::size_t>(n);
  // "QUI=" decodes to 3 bytes, of which the last is padding; one is dropped and "AB" remains.
  if (text.ends_with("=="))
    len -= 2;
  else if (text.ends_with('='))
    len -= 1;
  out.resize(len);
  return out;
}

std::string encodeBase64(std::string_view bytes) {
  // One byte more than the text, because EVP_EncodeBlock also writes a closing NUL: 64 bytes need
  // 88 characters plus 1. The resize drops it.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<UpdateKey> UpdateKey::fromBase64(std::string_view text) {
  std::string body;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trimWhiteSpace(text.substr(pos, end - pos));
    // Skipping the dashed lines lets a PEM block and bare base64 both work. Empty text leaves an
    // empty body, which decodeBase64 refuses.
    if (!line.starts_with("-----")) body += line;
    pos = end + 1;
  }
  auto der = decodeBase64(body);
  if (!der) return fail("更新公钥格式无效");
  // d2i_PUBKEY moves the pointer it is given, hence a separate variable.
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  auto key = std::make_shared<Pkey>();
  key->p = d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size()));
  if (key->p == nullptr || EVP_PKEY_get_base_id(key->p) != EVP_PKEY_ED25519) return fail("更新公钥不是 Ed25519 公钥");
  return UpdateKey(std::move(key));
}

const UpdateKey& UpdateKey::builtIn() {
  static const UpdateKey key = [] {
    auto k = fromBase64(QUORVEL_UPDATE_PUBLIC_KEY);
    // The build checks the key it was given, so this cannot happen in a build that configured.
    if (!k) std::abort();
    return *k;
  }();
  return key;
}

bool UpdateKey::verifies(std::string_view document, std::string_view signatureText) const {
  if (signatureText.size() > kSignatureMaxBytes) return false;
  auto sig = decodeBase64(trimWhiteSpace(signatureText));
  // An Ed25519 signature is exactly 64 bytes.
  if (!sig || sig->size() != 64) return false;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named because Ed25519 hashes the message itself; it also needs the one-shot call
  // below rather than updates in pieces.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key_->p) != 1) return false;
  // Only 1 means a match; a bad signature and an internal error give other values, and both count
  // as refusal.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                          reinterpret_cast<const unsigned char*>(document.data()), document.size()) == 1;
}

std::string signatureURL(std::string_view url) {
  const std::string_view trimmed = trimWhiteSpace(url);
  // The suffix belongs to the path, ahead of any query or fragment: "m.json?v=2" becomes
  // "m.json.sig?v=2".
  const std::size_t cut = trimmed.find_first_of("?#");
  if (cut == std::string_view::npos) return std::string(trimmed) + ".sig";
  return std::string(trimmed.substr(0, cut)) + ".sig" + std::string(trimmed.substr(cut));
}

}  // namespace quorvel
