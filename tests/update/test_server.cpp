/*
 * Runs the Python update server as a child process and speaks to it through files in one temporary
 * folder. The constructor writes an empty routes file, starts the process and waits until its
 * ready file names the two ports; only then do the addresses from https() and http() mean
 * anything. From then on a test swaps the routes file to change the answers and reads the request
 * log to see what was asked. The free functions build manifests and snapshots with default fields
 * and sign text with the checked-in test key, and setSignedRoutes joins the two halves by adding
 * signatures beside bodies that have none.
 */
#include "test_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_server_process.h"
#include "update/update_expiry.h"
#include "update/update_snapshot.h"

namespace quorvel::testing {

TestUpdateServer::TestUpdateServer(const std::string& certificateName) {
  setRoutes(nlohmann::json::object());
  const std::string root = serverPath(dir_.path());
  const std::filesystem::path ready = dir_ / "ready.txt";
  process_ =
      startServerProcess({QUORVEL_TEST_UPDATE_SERVER, "--root", root, "--routes", serverPath(dir_ / "routes.json"),
                          "--log", serverPath(dir_ / "requests.jsonl"), "--certs", root, "--ready-file",
                          serverPath(ready), "--stop-file", serverPath(dir_ / "stop"), "--cert-name", certificateName});
  // The server writes its ports once it listens (making its certificates first).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string line;
  // The file may exist before its line is in it, so an empty read counts as not ready and is tried
  // again after 20 ms.
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(ready)) line = readText(ready);
    if (!line.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::istringstream in(line);
  // A good line has the form "READY 40001 40002", HTTPS port first. After a timeout the line is
  // empty, so the word is empty too and the start fails below.
  std::string word;
  in >> word >> httpsPort_ >> httpPort_;
  if (word != "READY") {
    // No destructor runs for an object whose constructor throws, so the process has to be ended
    // here.
    writeText(dir_ / "stop", "");
    endServerProcess(process_);
    throw std::runtime_error("the update server did not start: " + line);
  }
}

TestUpdateServer::~TestUpdateServer() {
  writeText(dir_ / "stop", "");
  endServerProcess(process_);
}

std::string TestUpdateServer::https(std::string_view path) const {
  // Windows' own TLS, through curl, matches the certificate's names and not its addresses.
#ifdef _WIN32
  return "https://localhost:" + std::to_string(httpsPort_) + std::string(path);
#else
  return "https://127.0.0.1:" + std::to_string(httpsPort_) + std::string(path);
#endif
}

std::string TestUpdateServer::http(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(httpPort_) + std::string(path);
}

void TestUpdateServer::setRoutes(const nlohmann::json& routes) {
  // Written aside and renamed, so that the server never reads half a file.
  writeText(dir_ / "routes.tmp", routes.dump());
  std::filesystem::rename(dir_ / "routes.tmp", dir_ / "routes.json");
}

void TestUpdateServer::setSignedRoutes(nlohmann::json routes) {
  nlohmann::json signatures = nlohmann::json::object();
  // The signatures are gathered apart because the loop is still walking `routes`. A path that
  // already has a ".sig" route keeps it, which lets a test serve a wrong or missing signature; a
  // route without a "body", such as a redirect, gets none.
  for (const auto& [path, route] : routes.items()) {
    if (route.contains("body") && !routes.contains(path + ".sig")) {
      signatures[path + ".sig"] = {{"body", signText(route["body"].get<std::string>())}};
    }
  }
  routes.update(signatures);
  setRoutes(routes);
}

void TestUpdateServer::putFile(std::string_view name, std::string_view bytes) {
  std::filesystem::create_directories((dir_ / name).parent_path());
  writeText(dir_ / name, bytes);
}

std::vector<nlohmann::json> TestUpdateServer::requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(readText(dir_ / "requests.jsonl"));
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

void TestUpdateServer::clearRequests() {
  writeText(dir_ / "requests.jsonl", "");
  writeText(dir_ / "requests.jsonl.plain-connections", "");
}

int TestUpdateServer::plainConnections() const {
  const std::string lines = readText(dir_ / "requests.jsonl.plain-connections");
  return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
}

nlohmann::json manifestDoc(nlohmann::json fields) {
  // The kind and platform overwrite what the caller gave, so a test that wants others must set
  // them on the returned document; product and expiry are only defaults.
  fields["kind"] = std::string(kManifestKind);
  fields["platform"] = std::string(kUpdatePlatform);
  if (!fields.contains("product")) fields["product"] = std::string(kUpdateProduct);
  if (!fields.contains("expires")) fields["expires"] = inDays(kDefaultExpiryDays);
  return fields;
}

nlohmann::json snapshotDoc(nlohmann::json fields) {
  fields["kind"] = std::string(kSnapshotKind);
  fields["platform"] = std::string(kUpdatePlatform);
  if (!fields.contains("product")) fields["product"] = std::string(kUpdateProduct);
  return fields;
}

std::string inDays(int days) {
  return formatUtcTime(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                       std::chrono::days(days));
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  std::string out;
  for (unsigned char c : d) out += fmt::format("{:02x}", c);
  return out;
}

std::filesystem::path testPrivateKey() {
  return std::filesystem::path(QUORVEL_TEST_UPDATE_KEY_DIR) / "TEST-ONLY-private.pem";
}
std::filesystem::path testPublicKey() {
  return std::filesystem::path(QUORVEL_TEST_UPDATE_KEY_DIR) / "TEST-ONLY-public.pem";
}

std::string signText(std::string_view bytes, const std::filesystem::path& key) {
  const std::string pem = readText(key);
  // The BIO reads the string in place, so `pem` has to outlive it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (pkey == nullptr) throw std::runtime_error("cannot read the signing key " + key.string());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  // Ed25519 takes no separate digest, hence the null, and signs the whole message in one call.
  const bool ok =
      EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
      EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  if (!ok) throw std::runtime_error("signing failed");
  return encodeBase64(std::string_view(reinterpret_cast<const char*>(sig), len));
}

std::filesystem::path newSigningKey(const std::filesystem::path& path) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  BIO* bio = BIO_new(BIO_s_mem());
  if (key == nullptr || PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("cannot make a key");
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // The data pointer leads into the BIO's own memory, so the file is written before the BIO is
  // freed.
  writeText(path, std::string_view(data, static_cast<std::size_t>(n)));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return path;
}

UpdateKey testUpdateKey() {
  auto key = UpdateKey::fromBase64(readText(testPublicKey()));
  if (!key) throw std::runtime_error(key.error().message());
  return *key;
}

}  // namespace quorvel::testing
