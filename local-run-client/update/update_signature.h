#pragma once
// Detached Ed25519 signatures of the update server's documents. A document at
// address A is signed in A followed by ".sig" (before any query): the base64
// text of the 64-byte signature over the document's exact bytes, white space
// around it allowed.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace quorvel {

// The message every signature failure ends in: no update, no repair.
inline constexpr std::string_view kBadSignature = "更新清单签名无效";

// A signature file larger than this is not a signature.
inline constexpr std::size_t kSignatureMaxBytes = 1024;

// An Ed25519 public key, read once.
class UpdateKey {
 public:
  // From the base64 of its SubjectPublicKeyInfo, i.e. the body of its PEM
  // ("-----BEGIN PUBLIC KEY-----" lines and white space are skipped).
  static Result<UpdateKey> fromBase64(std::string_view text);
  // The key this build carries.
  static const UpdateKey& builtIn();

  // True when `signatureText` (base64 of 64 bytes) is this key's signature of `document`.
  bool verifies(std::string_view document, std::string_view signatureText) const;

 private:
  struct Pkey;
  explicit UpdateKey(std::shared_ptr<Pkey> key) : key_(std::move(key)) {}
  std::shared_ptr<Pkey> key_;
};

// Where the signature of the document at `url` lies.
std::string signatureURL(std::string_view url);

// Strict base64 (padding required, no other characters); none on any fault.
std::optional<std::string> decodeBase64(std::string_view text);
std::string encodeBase64(std::string_view bytes);

}  // namespace quorvel
