#include "phone_mic/phone_mic_cert.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <ctime>
#include <functional>
#include <memory>

#include "support/temp_dir.h"

namespace quorvel {
namespace {
using testing::readText;
using testing::TempDir;
using testing::writeText;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using CertPtr = std::unique_ptr<X509, X509Free>;

CertPtr parse(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  return CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

std::string nameEntry(X509_NAME* name, int nid) {
  char buf[256] = {};
  X509_NAME_get_text_by_NID(name, nid, buf, sizeof buf);
  return buf;
}

std::vector<std::string> altNames(X509* cert) {
  std::vector<std::string> out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
    if (n->type == GEN_DNS) {
      out.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.dNSName))));
    } else if (n->type == GEN_IPADD) {
      const unsigned char* b = ASN1_STRING_get0_data(n->d.iPAddress);
      out.push_back(fmt::format("IP:{}.{}.{}.{}", b[0], b[1], b[2], b[3]));
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

KeyPtr parseKey(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// True when the files hold a certificate and the private key of its public key,
// as the TLS server will need them.
bool pairMatches(const std::filesystem::path& crt, const std::filesystem::path& key) {
  const CertPtr cert = parse(readText(crt));
  const KeyPtr pkey = parseKey(readText(key));
  ERR_clear_error();
  return cert && pkey && X509_check_private_key(cert.get(), pkey.get()) == 1;
}

// What an older version wrote: a self-signed CA certificate over `key`.
void writeCACert(const std::filesystem::path& key, const std::filesystem::path& crt, const std::string& ip) {
  const KeyPtr pkey = parseKey(readText(key));
  ASSERT_TRUE(pkey);
  CertPtr cert(X509_new());
  X509* x = cert.get();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("quorvel-phone-mic"), -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(x));
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
  X509_set_pubkey(x, pkey.get());
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  const std::pair<int, std::string> exts[] = {{NID_basic_constraints, "critical,CA:TRUE"},
                                              {NID_key_usage, "critical,digitalSignature,keyCertSign"},
                                              {NID_subject_alt_name, "DNS:localhost,IP:" + ip}};
  for (const auto& [nid, value] : exts) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    ASSERT_NE(ext, nullptr);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  ASSERT_GT(X509_sign(x, pkey.get(), EVP_sha256()), 0);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(out.get(), x);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out.get(), &data);
  writeText(crt, std::string(data, static_cast<std::size_t>(n)));
}

// Windows files have no mode bits: the folder's access list decides there.
#ifdef _WIN32
#define EXPECT_MODE(path, bits)
#else
unsigned mode(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}
#define EXPECT_MODE(path, bits) EXPECT_EQ(mode(path), bits)
#endif

class PhoneMicCertTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path crt = dir / "phone_mic.crt";
  std::filesystem::path key = dir / "phone_mic.key";
};

TEST_F(PhoneMicCertTest, NewCertificateIsSelfSignedForLocalhostAndEveryAddress) {
  ASSERT_TRUE(ensurePhoneMicCert(crt, key, {"10.0.0.5", "192.168.1.20"}));
  EXPECT_MODE(crt, 0644u);
  EXPECT_MODE(key, 0600u);
  const std::string keyPEM = readText(key);
  EXPECT_TRUE(keyPEM.starts_with("-----BEGIN EC PRIVATE KEY-----\n")) << keyPEM;
  EXPECT_TRUE(readText(crt).starts_with("-----BEGIN CERTIFICATE-----\n"));

  const CertPtr cert = parse(readText(crt));
  ASSERT_TRUE(cert);
  X509* x = cert.get();
  EXPECT_EQ(X509_get_version(x), X509_VERSION_3);
  EXPECT_EQ(nameEntry(X509_get_subject_name(x), NID_commonName), "quorvel-phone-mic");
  EXPECT_EQ(nameEntry(X509_get_subject_name(x), NID_organizationName), "quorvel");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)), 0);
  EXPECT_EQ(altNames(x), (std::vector<std::string>{"DNS:localhost", "IP:10.0.0.5", "IP:192.168.1.20"}));
  // A leaf: it may serve TLS, but sign no other certificate.
  EXPECT_EQ(X509_check_ca(x), 0);
  EXPECT_EQ(X509_get_key_usage(x), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_get_extended_key_usage(x), static_cast<std::uint32_t>(XKU_SSL_SERVER));
  EXPECT_EQ(X509_get_signature_nid(x), NID_ecdsa_with_SHA256);

  EVP_PKEY* pub = X509_get0_pubkey(x);
  char curve[64] = {};
  EVP_PKEY_get_group_name(pub, curve, sizeof curve, nullptr);
  EXPECT_STREQ(curve, "prime256v1");
  EXPECT_EQ(X509_verify(x, pub), 1);

  // Valid from an hour ago for ten years.
  const std::time_t now = std::time(nullptr);
  int days = 0, secs = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(x), X509_get0_notAfter(x)), 1);
  EXPECT_TRUE(days == 3652 || days == 3653) << days;
  std::time_t hourAgo = now - 3600;
  EXPECT_LE(std::abs(X509_cmp_time(X509_get0_notBefore(x), &hourAgo)), 1);
  std::time_t later = now - 3500, earlier = now - 3700;
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x), &later), -1);
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x), &earlier), 1);
}

TEST_F(PhoneMicCertTest, CoverageNeedsEveryAddressAmongTheCertificatesIPs) {
  ASSERT_TRUE(ensurePhoneMicCert(crt, key, {"10.0.0.5", "192.168.1.20"}));
  const std::string pem = readText(crt);
  struct Case {
    std::vector<std::string> addresses;
    bool covered;
  };
  const Case cases[] = {
      {{"10.0.0.5", "192.168.1.20"}, true}, {{"192.168.1.20"}, true}, {{}, true}, {{"10.0.0.6"}, false},
      {{"10.0.0.5", "8.8.8.8"}, false},     {{"localhost"}, false}};
  for (const auto& c : cases)
    EXPECT_EQ(certCoverIPs(pem, c.addresses), c.covered) << fmt::format("{}", c.addresses.size());
  EXPECT_FALSE(certCoverIPs("not a certificate", {}));
  EXPECT_FALSE(certCoverIPs("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", {}));
}

TEST_F(PhoneMicCertTest, StoredPairIsKeptWhileItCoversAndRemadeWithANewKeyOtherwise) {
  ASSERT_TRUE(ensurePhoneMicCert(crt, key, {"10.0.0.5", "192.168.1.20"}));
  const std::string firstCert = readText(crt), firstKey = readText(key);

  ASSERT_TRUE(ensurePhoneMicCert(crt, key, {"192.168.1.20"}));
  EXPECT_EQ(readText(crt), firstCert);
  EXPECT_EQ(readText(key), firstKey);

  ASSERT_TRUE(ensurePhoneMicCert(crt, key, {"192.168.1.20", "10.1.1.1"}));
  EXPECT_NE(readText(crt), firstCert);
  EXPECT_NE(readText(key), firstKey);
  EXPECT_TRUE(certCoverIPs(readText(crt), {"10.1.1.1"}));
  EXPECT_FALSE(certCoverIPs(readText(crt), {"10.0.0.5"}));
}

// What the terminal is told: a first certificate, a new one with the reason,
// and nothing while the stored one serves.
TEST_F(PhoneMicCertTest, TheReportSaysWhetherTheCertificateIsFirstOrRemadeAndWhy) {
  struct Step {
    std::vector<std::string> addresses;
    std::string report;
  };
  const Step steps[] = {
      {{"10.0.0.5"}, "手机麦克风证书已生成"},
      {{"10.0.0.5"}, ""},
      {{"10.0.0.6"}, "手机麦克风证书已重新生成（原证书不能用：证书未包含本机全部局域网地址）"},
  };
  for (const Step& step : steps) {
    const auto report = ensurePhoneMicCert(crt, key, step.addresses);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(*report, step.report);
  }
}

TEST_F(PhoneMicCertTest, MissingKeyOrUnreadableCertificateMakesANewPairWithAPrivateKey) {
  ASSERT_TRUE(ensurePhoneMicCert(crt, key, {"10.0.0.5"}));
  std::filesystem::remove(key);
  ASSERT_TRUE(ensurePhoneMicCert(crt, key, {"10.0.0.5"}));
  EXPECT_TRUE(std::filesystem::exists(key));

  writeText(crt, "garbage");
  std::filesystem::permissions(key, std::filesystem::perms(0644));
  ASSERT_TRUE(ensurePhoneMicCert(crt, key, {"10.0.0.5"}));
  EXPECT_TRUE(certCoverIPs(readText(crt), {"10.0.0.5"}));
  EXPECT_MODE(key, 0600u);
}

// A stored pair the server could not start with is made anew, saying why; a
// usable pair is kept as it is, only its key made private again.
TEST_F(PhoneMicCertTest, StoredPairThatCannotServeIsRemadeAndAUsableOneKeptPrivate) {
  TempDir other;
  ASSERT_TRUE(ensurePhoneMicCert(other / "phone_mic.crt", other / "phone_mic.key", {"10.0.0.5"}));
  struct Case {
    const char* what;
    std::function<void()> damage;
    bool remade;
  };
  const Case cases[] = {
      {"key readable by everyone", [&] { std::filesystem::permissions(key, std::filesystem::perms(0644)); }, false},
      {"key that is not a key", [&] { writeText(key, "garbage"); }, true},
      {"key cut short", [&] { writeText(key, readText(key).substr(0, 60)); }, true},
      {"key of another pair", [&] { writeText(key, readText(other / "phone_mic.key")); }, true},
      {"certificate that is a CA", [&] { writeCACert(key, crt, "10.0.0.5"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(crt);
    std::filesystem::remove(key);
    ASSERT_TRUE(ensurePhoneMicCert(crt, key, {"10.0.0.5"}));
    c.damage();
    const std::string certBefore = readText(crt);

    const auto remade = ensurePhoneMicCert(crt, key, {"10.0.0.5"});
    ASSERT_TRUE(remade) << remade.error().message();
    EXPECT_EQ(!remade->empty(), c.remade) << *remade;
    EXPECT_EQ(readText(crt) != certBefore, c.remade);
    EXPECT_TRUE(pairMatches(crt, key));
    EXPECT_MODE(key, 0600u);
    const CertPtr cert = parse(readText(crt));
    ASSERT_TRUE(cert);
    EXPECT_EQ(X509_check_ca(cert.get()), 0);
  }
}

#ifndef _WIN32
// Links planted in the program folder, even to a usable pair, are neither
// written through nor made private: what they lead to stays as it was.
TEST_F(PhoneMicCertTest, PlantedLinksAreRefusedAndTheirTargetsLeftAlone) {
  TempDir other;
  ASSERT_TRUE(ensurePhoneMicCert(other / "phone_mic.crt", other / "phone_mic.key", {"10.0.0.5"}));
  std::filesystem::permissions(other / "phone_mic.key", std::filesystem::perms(0644),
                               std::filesystem::perm_options::replace);
  const std::string before = readText(other / "phone_mic.key");
  std::filesystem::create_symlink(other / "phone_mic.crt", crt);
  std::filesystem::create_symlink(other / "phone_mic.key", key);
  const auto st = ensurePhoneMicCert(crt, key, {"10.0.0.5"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), crt.string() + " 是符号链接或特殊文件，拒绝使用");
  EXPECT_EQ(readText(other / "phone_mic.key"), before);
  EXPECT_MODE(other / "phone_mic.key", 0644u);
}
#endif

TEST_F(PhoneMicCertTest, WriteFailureIsReturned) {
  writeText(dir / "file", "x");
  const auto st = ensurePhoneMicCert(dir / "file" / "phone_mic.crt", dir / "file" / "phone_mic.key", {"10.0.0.5"});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("phone_mic.crt"), std::string::npos) << st.error().message();
}

}  // namespace
}  // namespace quorvel
