#include "test_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <fmt/format.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

extern char** environ;

namespace quorvel::testing {

TestUpdateServer::TestUpdateServer() {
  setRoutes(nlohmann::json::object());
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const std::string root = dir_.path().string();
  const std::string routes = (dir_ / "routes.json").string();
  const std::string log = (dir_ / "requests.jsonl").string();
  std::vector<std::string> args = {"python3", QUORVEL_TEST_UPDATE_SERVER, "--root", root, "--routes", routes,
                                   "--log", log, "--certs", root};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot start the update server");
  }
  pid_ = pid;
  std::string line;
  pollfd p{fds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 30000) > 0) {
    char buf[128];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  std::istringstream in(line);
  std::string ready;
  in >> ready >> httpsPort_ >> httpPort_;
  if (ready != "READY") throw std::runtime_error("the update server did not start: " + line);
}

TestUpdateServer::~TestUpdateServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string TestUpdateServer::https(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(httpsPort_) + std::string(path);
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

void TestUpdateServer::clearRequests() { writeText(dir_ / "requests.jsonl", ""); }

std::string sha256Hex(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  std::string out;
  for (unsigned char c : d) out += fmt::format("{:02x}", c);
  return out;
}

std::filesystem::path testPrivateKey() { return std::filesystem::path(QUORVEL_TEST_UPDATE_KEY_DIR) / "TEST-ONLY-private.pem"; }
std::filesystem::path testPublicKey() { return std::filesystem::path(QUORVEL_TEST_UPDATE_KEY_DIR) / "TEST-ONLY-public.pem"; }

std::string signText(std::string_view bytes, const std::filesystem::path& key) {
  const std::string pem = readText(key);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (pkey == nullptr) throw std::runtime_error("cannot read the signing key " + key.string());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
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
