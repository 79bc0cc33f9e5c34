/*
 * Keeps a certificate and key pair on disk that a TLS server can present under the computer's
 * current addresses. ensurePhoneMicCert asks storedPairFault for the first reason the stored pair
 * will not do. With no reason it only tightens the key's mode. Otherwise it makes a key, has
 * buildCert sign a certificate with it, turns both into PEM in memory, and then writes the files.
 * The reason found travels on into the returned line. OpenSSL's per-thread error queue is shared
 * by these steps, so checks that may fail harmlessly empty it afterwards.
 */
#include "phone_mic/phone_mic_cert.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <memory>

#include "platform/os/files.h"

namespace quorvel {
namespace {

// A certificate or key file larger than this is not ours.
constexpr std::size_t kPemMaxBytes = 65536;

// The free function is a template argument, so the deleter holds no state. unique_ptr calls it
// only for a non-null pointer, so a failed OpenSSL allocation can be wrapped first and tested
// afterwards.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using Bio = Owned<BIO, BIO_free_all>;
using Cert = Owned<X509, X509_free>;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Bignum = Owned<BIGNUM, BN_free>;
using Asn1Int = Owned<ASN1_INTEGER, ASN1_INTEGER_free>;
using Ext = Owned<X509_EXTENSION, X509_EXTENSION_free>;

// Frees the names in the list along with the list itself, so a pointer into it must not outlive
// the Names that owns it.
void freeNames(GENERAL_NAMES* names) { GENERAL_NAMES_free(names); }
using Names = Owned<GENERAL_NAMES, freeNames>;

// OpenSSL's last error as text, emptying its queue.
Error openSSLError(std::string_view what) {
  // Takes the earliest queued code, then drops the rest so that a later failure does not report
  // this one's leftovers.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error(std::string(what));
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return Error(fmt::format("{}: {}", what, text.data()));
}

std::optional<std::array<std::uint8_t, 4>> parseIPv4(const std::string& text) {
  std::array<std::uint8_t, 4> out{};
  if (::inet_pton(AF_INET, text.c_str(), out.data()) != 1) return std::nullopt;
  return out;
}

// The certificate's IP addresses that are IPv4 (also when IPv4-mapped).
std::vector<std::array<std::uint8_t, 4>> certIPv4s(X509* cert) {
  std::vector<std::array<std::uint8_t, 4>> out;
  // Null when the extension is absent or cannot be decoded. The certificate then counts as naming
  // no address.
  Names names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  if (!names) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type != GEN_IPADD) continue;
    const unsigned char* b = ASN1_STRING_get0_data(name->d.iPAddress);
    const int n = ASN1_STRING_length(name->d.iPAddress);
    static constexpr std::array<std::uint8_t, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (n == 4) {
      out.push_back({b[0], b[1], b[2], b[3]});
    } else if (n == 16 && std::equal(kMapped.begin(), kMapped.end(), b)) {
      out.push_back({b[12], b[13], b[14], b[15]});
    }
  }
  return out;
}

// The certificate is passed as both issuer and subject because it signs itself. The "hash" key
// identifier is computed from its public key, so that must be set before this is called.
// X509_add_ext stores a copy, which leaves `ext` to be freed here.
Status addExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return std::unexpected(openSSLError(fmt::format("extension {}", OBJ_nid2sn(nid))));
  }
  return {};
}

// Ten calendar years after `now`, as the calendar would count them (29 February
// becomes 1 March in a year without it).
std::time_t tenYearsAfter(std::time_t now) {
  using namespace std::chrono;
  // The time of day is split off and added back at the end, so only the date goes through calendar
  // arithmetic. 2028-02-29 12:00 becomes 2038-02-29, which does not exist; the last day of that
  // February is the 28th, and one day more gives 2038-03-01 12:00.
  const sys_seconds at{seconds(now)};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const year_month_day later = date + years(10);
  const sys_days laterDay = later.ok() ? sys_days(later) : sys_days(later.year() / later.month() / last) + days(1);
  return static_cast<std::time_t>((laterDay + (at - day)).time_since_epoch().count());
}

// Fills in the fields, then the extensions, and signs last, since the signature covers all of
// them.
Result<Cert> buildCert(EVP_PKEY* key, const std::vector<std::string>& addresses) {
  std::array<unsigned char, 16> serialBytes{};
  if (RAND_bytes(serialBytes.data(), static_cast<int>(serialBytes.size())) != 1) {
    return std::unexpected(openSSLError("读取随机数失败"));
  }
  // The bytes are read as an unsigned number, so the serial is never negative.
  Bignum serialNumber(BN_bin2bn(serialBytes.data(), static_cast<int>(serialBytes.size()), nullptr));
  Asn1Int serial(serialNumber ? BN_to_ASN1_INTEGER(serialNumber.get(), nullptr) : nullptr);
  if (!serial) return std::unexpected(openSSLError("serial number"));

  Cert cert(X509_new());
  if (!cert) return std::unexpected(openSSLError("X509_new"));
  X509* x = cert.get();
  X509_NAME* subject = X509_get_subject_name(x);
  const auto addName = [subject](const char* field, const char* value) {
    return X509_NAME_add_entry_by_txt(subject, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1,
                                      -1, 0) == 1;
  };
  std::time_t now = std::time(nullptr);
  // The chain stops at the first failure, and its order matters: the issuer is copied from the
  // subject, so both names must be in place by then. Validity starts an hour back, so a phone
  // whose clock runs slightly behind still accepts a new certificate.
  if (X509_set_version(x, X509_VERSION_3) != 1 || X509_set_serialNumber(x, serial.get()) != 1 ||
      !addName("O", "quorvel") || !addName("CN", "quorvel-phone-mic") || X509_set_issuer_name(x, subject) != 1 ||
      X509_time_adj_ex(X509_getm_notBefore(x), 0, -3600, &now) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(x), tenYearsAfter(now)) == nullptr || X509_set_pubkey(x, key) != 1) {
    return std::unexpected(openSSLError("certificate fields"));
  }

  std::string altNames = "DNS:localhost";
  for (const auto& a : addresses) altNames += ",IP:" + a;
  // A leaf: a phone that was told to trust it must not trust what it could sign.
  for (const auto& [nid, value] : {std::pair{NID_basic_constraints, std::string("critical,CA:FALSE")},
                                   {NID_key_usage, "critical,digitalSignature"},
                                   {NID_ext_key_usage, "serverAuth"},
                                   {NID_subject_key_identifier, "hash"},
                                   {NID_subject_alt_name, altNames}}) {
    if (auto st = addExtension(x, nid, value); !st) return propagate(st);
  }
  // Returns the signature's size, so zero is the failure. Changing the certificate after this
  // would invalidate the signature.
  if (X509_sign(x, key, EVP_sha256()) == 0) return std::unexpected(openSSLError("X509_sign"));
  return cert;
}

template <typename WriteFn>
Result<std::string> toPEM(WriteFn write) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || !write(bio.get())) return std::unexpected(openSSLError("PEM"));
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own buffer, so the text is copied out before `bio` frees it.
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

// An address that is not IPv4 text makes the answer false, whatever the certificate names. With no
// addresses, being able to read the certificate is enough.
bool certCoverIPs(std::string_view pem, const std::vector<std::string>& addresses) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  if (!cert) return false;
  const auto have = certIPv4s(cert.get());
  return std::ranges::all_of(addresses, [&](const std::string& a) {
    const auto wanted = parseIPv4(a);
    return wanted && std::ranges::find(have, *wanted) != have.end();
  });
}

namespace {

// Replaces the whole mode instead of adding to it, so that group and other bits are removed.
Status makeKeyPrivate(const std::filesystem::path& keyPath) {
  std::error_code ec;
  std::filesystem::permissions(keyPath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return std::unexpected(systemError("chmod", keyPath.string(), ec));
  return {};
}

// Why the stored pair cannot serve the addresses; empty when it can.
std::string storedPairFault(const std::filesystem::path& certPath, const std::filesystem::path& keyPath,
                            const std::vector<std::string>& addresses) {
  // A dangling symbolic link also ends here, because exists() follows links.
  std::error_code ec;
  if (!std::filesystem::exists(certPath, ec)) return "没有证书";
  // Made anew, which refuses to write through what was planted there.
  for (const auto& p : {certPath, keyPath}) {
    if (os::entryKind(p) != os::EntryKind::File) return p.filename().string() + " 不是普通文件";
  }
  auto certPEM = os::readFile(certPath, kPemMaxBytes);
  if (!certPEM) return certPEM.error().message();
  if (!certCoverIPs(*certPEM, addresses)) return "证书未包含本机全部局域网地址";
  auto keyPEM = os::readFile(keyPath, kPemMaxBytes);
  if (!keyPEM) return keyPEM.error().message();
  Bio certBio(BIO_new_mem_buf(certPEM->data(), static_cast<int>(certPEM->size())));
  Cert cert(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr);
  Bio keyBio(BIO_new_mem_buf(keyPEM->data(), static_cast<int>(keyPEM->size())));
  Key key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
  // Both parses are done by now, and their failures are told by the null pointers below, so the
  // queued errors are not needed.
  ERR_clear_error();
  if (!cert) return "证书无法读取";
  if (!key) return "密钥无法读取";
  const bool matches = X509_check_private_key(cert.get(), key.get()) == 1;
  ERR_clear_error();
  if (!matches) return "密钥与证书不匹配";
  // Made by an older version; a phone should not be asked to trust a CA.
  if (X509_check_ca(cert.get()) != 0) return "证书是 CA 证书";
  return {};
}

}  // namespace

Result<std::string> ensurePhoneMicCert(const std::filesystem::path& certPath, const std::filesystem::path& keyPath,
                                       const std::vector<std::string>& addresses) {
  std::error_code ec;
  // Taken before anything is written, and used only to choose the returned line. The symlink test
  // counts a dangling link as an earlier certificate.
  const bool hadOne = std::filesystem::exists(certPath, ec) || std::filesystem::is_symlink(certPath, ec);
  std::string fault = storedPairFault(certPath, keyPath, addresses);
  if (fault.empty()) {
    // A key left readable by others (copied in, or from an older version) is made private again.
    if (auto st = makeKeyPrivate(keyPath); !st) return propagate(st);
    return std::string();
  }

  Key key(EVP_EC_gen("P-256"));
  if (!key) {
    Error cause = openSSLError("EVP_EC_gen");
    return std::unexpected(Error::wrap(cause, "生成密钥失败"));
  }
  auto cert = buildCert(key.get(), addresses);
  if (!cert) {
    return std::unexpected(Error::wrap(cert.error(), "签发证书失败"));
  }
  // Both texts are complete before either file is touched, so a failure up to there leaves the
  // stored pair as it was.
  auto certPEM = toPEM([&](BIO* b) { return PEM_write_bio_X509(b, cert->get()) == 1; });
  // The "traditional" form of an EC key is SEC 1: an "EC PRIVATE KEY" block.
  auto keyPEM = toPEM([&](BIO* b) {
    return PEM_write_bio_PrivateKey_traditional(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  if (!certPEM) return std::unexpected(Error::wrap(certPEM.error(), "签发证书失败"));
  if (!keyPEM) return std::unexpected(Error::wrap(keyPEM.error(), "签发证书失败"));

  // If the key cannot be written after the certificate was, the old key does not match the new
  // certificate, and the next call finds that and makes a new pair.
  if (auto st = os::writeFileReplacing(certPath, *certPEM, 0644); !st) return propagate(st);
  if (auto st = os::writeFileReplacing(keyPath, *keyPEM, 0600); !st) return propagate(st);
  // An older key file keeps its mode when overwritten; the key must stay private.
  if (auto st = makeKeyPrivate(keyPath); !st) return propagate(st);
  if (!hadOne) return std::string("手机麦克风证书已生成");
  return fmt::format("手机麦克风证书已重新生成（原证书不能用：{}）", fault);
}

}  // namespace quorvel
