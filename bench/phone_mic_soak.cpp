// Reliability of the phone microphone under abuse, measured on loopback: while
// one phone streams, other clients try wrong tokens, send oversized requests,
// hold half-open TLS connections and trickle a request a byte a second. Prints
// what ran, the longest gap in the streamed audio and the server's state after.
//
// Usage: phone_mic_soak [seconds-of-trickle]   (default 20)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "phone_client.h"
#include "phone_mic/phone_mic.h"
#include "support/temp_dir.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quorvel::testing::PhoneClient;

int tcpConnect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return std::min<std::uint16_t>(ntohs(addr.sin_port), 65000);
}

// A TLS connection made with OpenSSL directly, for clients that misbehave.
struct RawTls {
  explicit RawTls(SSL_CTX* ctx, std::uint16_t port) : fd(tcpConnect(port)), ssl(SSL_new(ctx)) {
    SSL_set_fd(ssl, fd);
    ok = fd >= 0 && SSL_connect(ssl) == 1;
  }
  ~RawTls() {
    SSL_free(ssl);
    ::close(fd);
  }
  bool send(std::string_view bytes) { return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0; }
  // True when the server ended the connection (possibly after an error answer).
  bool closedByServer() {
    char buf[4096];
    while (SSL_read(ssl, buf, sizeof buf) > 0) {
    }
    return true;
  }
  int fd;
  SSL* ssl;
  bool ok = false;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel;
  const auto trickleFor = std::chrono::seconds(argc > 1 ? std::stoi(argv[1]) : 20);
  // Writing to a connection the server has ended must fail, not end this program.
  std::signal(SIGPIPE, SIG_IGN);
  testing::TempDir dir;
  PhoneMicServerOptions options;
  options.lanIPs = [] { return std::vector<std::string>{"127.0.0.1"}; };
  options.firstPort = freePort();
  PhoneMicServer server(options);
  std::atomic<int> connects = 0, disconnects = 0;
  server.SetOnEvent([&](bool connected, const std::string&) { ++(connected ? connects : disconnects); });
  if (!server.Start(dir.path())) return 1;
  const std::string url = server.Info().url;
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  const std::string token = url.substr(url.find("token=") + 6);

  auto phone = PhoneClient::connect(port, "/ws?token=" + token);
  if (!phone) return 1;
  phone->answerPings();
  const PhoneMicServerInfo before = server.Info();

  // The phone: 3,200 bytes every 100 ms, each message numbered in its first 4 bytes.
  std::atomic<bool> done = false;
  std::atomic<std::uint32_t> sentMessages = 0;
  std::thread streamer([&] {
    auto next = Clock::now();
    for (std::uint32_t n = 0; !done; ++n) {
      std::vector<std::uint8_t> message(3200, 0);
      std::memcpy(message.data(), &n, sizeof n);
      if (!phone->sendBinary(message)) break;
      ++sentMessages;
      next += 100ms;
      std::this_thread::sleep_until(next);
    }
  });

  // The capture task's view: when audio arrives, and whether it is whole and in order.
  std::uint64_t receivedBytes = 0;
  std::uint32_t outOfOrder = 0;
  Clock::duration longestGap{};
  std::thread reader([&] {
    auto last = Clock::now();
    std::vector<std::uint8_t> pending;
    std::uint32_t expect = 0;
    while (!done) {
      auto bytes = server.Source()->Read(65536);
      const auto now = Clock::now();
      if (bytes.empty()) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      longestGap = std::max(longestGap, now - last);
      last = now;
      receivedBytes += bytes.size();
      pending.insert(pending.end(), bytes.begin(), bytes.end());
      while (pending.size() >= 3200) {
        std::uint32_t n;
        std::memcpy(&n, pending.data(), sizeof n);
        if (n != expect) ++outOfOrder;
        expect = n + 1;
        pending.erase(pending.begin(), pending.begin() + 3200);
      }
    }
  });

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  std::this_thread::sleep_for(1s);
  const auto attackStart = Clock::now();

  // A client that sends a request a byte a second.
  std::atomic<int> trickled = 0;
  std::thread trickler([&] {
    RawTls slow(ctx, port);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'a');
    for (std::size_t i = 0; slow.ok && i < request.size() && Clock::now() - attackStart < trickleFor; ++i) {
      if (!slow.send(request.substr(i, 1))) break;
      ++trickled;
      std::this_thread::sleep_for(1s);
    }
  });

  // 20 half-open connections held to the end: 10 without a TLS handshake, 10 without a request.
  std::vector<int> bareTcp;
  std::vector<std::unique_ptr<RawTls>> idleTls;
  for (int i = 0; i < 10; ++i) bareTcp.push_back(tcpConnect(port));
  for (int i = 0; i < 10; ++i) idleTls.push_back(std::make_unique<RawTls>(ctx, port));

  int refused = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string guess = fmt::format("{:016x}", 0x1234567890abcdefULL + static_cast<unsigned>(i));
    if (!PhoneClient::connect(port, "/ws?token=" + guess)) ++refused;
  }

  // 50 oversized requests: headers past the parser's limit, or a 2 MB body.
  int oversizedEnded = 0;
  for (int i = 0; i < 50; ++i) {
    RawTls big(ctx, port);
    const std::string request =
        i % 2 == 0 ? "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100'000, 'b') + "\r\n\r\n"
                   : "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n" + std::string(2'000'000, 'c');
    big.send(request);
    if (big.ok && big.closedByServer()) ++oversizedEnded;
  }
  const auto attacksTook = Clock::now() - attackStart;

  trickler.join();
  std::this_thread::sleep_for(1s);
  const PhoneMicServerInfo after = server.Info();
  done = true;
  streamer.join();
  reader.join();
  const auto heldTcp = std::ranges::count_if(bareTcp, [](int fd) { return fd >= 0; });
  const auto heldTls = std::ranges::count_if(idleTls, [](const auto& t) { return t->ok; });
  for (int fd : bareTcp) ::close(fd);
  idleTls.clear();
  SSL_CTX_free(ctx);

  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::cout << fmt::format(
      "wrong-token upgrades refused: {}/200\n"
      "oversized requests ended by the server: {}/50\n"
      "half-open connections held: {} bare TCP, {} TLS without a request\n"
      "bytes trickled at one a second: {}\n"
      "attacks took {} ms; streamed {} messages, received {} bytes ({} expected), out of order: {}\n"
      "longest gap between audio arrivals: {} ms\n"
      "phone events: {} connected, {} disconnected\n"
      "state before: running={} connected={} peer={}\n"
      "state after:  running={} connected={} peer={}\n",
      refused, oversizedEnded, heldTcp, heldTls, trickled.load(), ms(attacksTook),
      sentMessages.load(), receivedBytes, sentMessages.load() * 3200ull, outOfOrder, ms(longestGap), connects.load(),
      disconnects.load(), before.running, before.connected, before.peer, after.running, after.connected, after.peer);
  const bool held = refused == 200 && oversizedEnded == 50 && longestGap < 200ms && outOfOrder == 0 &&
                    after.running && after.connected && after.peer == before.peer && disconnects == 0;
  std::cout << (held ? "held\n" : "DID NOT HOLD\n");
  return held ? 0 : 1;
}
