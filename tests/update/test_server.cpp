#include "test_server.h"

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

}  // namespace quorvel::testing
