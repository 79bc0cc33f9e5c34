#pragma once
// Starts the scriptable update server (update_server.py) on loopback for one
// test and ends it by its process id.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "test_server_process.h"
#include "update/update_signature.h"

namespace quorvel::testing {

class TestUpdateServer {
 public:
  // `certificateName`: the one name its server certificate carries (with
  // 127.0.0.1 when it is "localhost").
  explicit TestUpdateServer(const std::string& certificateName = "localhost");
  ~TestUpdateServer();
  TestUpdateServer(const TestUpdateServer&) = delete;
  TestUpdateServer& operator=(const TestUpdateServer&) = delete;

  std::string https(std::string_view path) const;
  std::string http(std::string_view path) const;
  std::string caFile() const { return (dir_ / "ca.crt").string(); }

  // What each path answers (see update_server.py); replaces the earlier routes.
  void setRoutes(const nlohmann::json& routes);
  // The same, and beside every route with a "body" its signature with the
  // test key, as the update client expects.
  void setSignedRoutes(nlohmann::json routes);
  // Puts `bytes` in the server's folder under `name`, for "body_file".
  void putFile(std::string_view name, std::string_view bytes);
  // Every request so far, oldest first.
  std::vector<nlohmann::json> requests() const;
  void clearRequests();
  // How many plain HTTP connections were opened to it, requests or not.
  int plainConnections() const;

 private:
  TempDir dir_;
  ServerProcess process_;
  int httpsPort_ = 0;
  int httpPort_ = 0;
};

// The SHA-256 of `bytes` as lower-case hex, as the manifest lists it.
std::string sha256Hex(std::string_view bytes);

// `fields` as a signed document of this build's layout says what it is: a
// manifest (its version is its "latest") or a snapshot, for this system and
// of our product unless `fields` name another; a manifest expires in four
// weeks unless `fields` say otherwise.
nlohmann::json manifestDoc(nlohmann::json fields);
nlohmann::json snapshotDoc(nlohmann::json fields);
// The UTC time `days` from now, as a manifest's "expires" (negative: past).
std::string inDays(int days);

// The checked-in test signing key pair.
std::filesystem::path testPrivateKey();
std::filesystem::path testPublicKey();
// The base64 signature of `bytes` with the PEM private key at `key`.
std::string signText(std::string_view bytes, const std::filesystem::path& key = testPrivateKey());
// Writes a fresh Ed25519 private key (PEM) to `path` and returns the path.
std::filesystem::path newSigningKey(const std::filesystem::path& path);
// The key the update client should trust in tests: the test key, whatever this build carries.
UpdateKey testUpdateKey();

}  // namespace quorvel::testing
