// Reliability of the phone microphone and of the browser mode under abuse,
// measured on loopback.
//
// Phone server: while one phone streams, other clients try wrong tokens, send
// oversized requests, hold quiet connections and trickle a request a byte a
// second, and a second process holds 1,100 idle connections and 50 half-open
// TLS handshakes. Browser mode: while a page calls the program every 100 ms, a
// second process holds 1,100 idle connections and 50 half-sent requests.
// This process runs with the usual limit of 1,024 descriptors, as the program
// would; the holding process gets its own, higher limit. Prints what ran, the
// longest gap in the streamed audio (and between the page's answers), and
// whether newcomers were still served.
//
// Usage: phone_mic_soak [seconds-of-trickle]   (default 20)
//        phone_mic_soak --hold PORT IDLE HALF tls|http SECONDS   (the holding process)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <utility>  // boost 1.74 asio needs it first under C++23

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "phone_client.h"
#include "phone_mic/phone_mic.h"
#include "platform/shell/shell.h"
#include "support/temp_dir.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quorvel::testing::PhoneClient;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

long long ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

int tcpConnect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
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

// True when the server has ended the connection on `fd`; what it sent before
// (a TLS server's first answer, say) is read and dropped.
bool endedByServer(int fd) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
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

long openDescriptors() {
  std::error_code ec;
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd", ec), std::filesystem::directory_iterator());
}

// A TLS connection made with OpenSSL directly, for clients that misbehave.
struct RawTls {
  explicit RawTls(SSL_CTX* ctx, std::uint16_t port) : fd(tcpConnect(port)), ssl(SSL_new(ctx)) {
    SSL_set_fd(ssl, fd);
    ok = fd >= 0 && SSL_connect(ssl) == 1;
  }
  ~RawTls() {
    SSL_free(ssl);
    if (fd >= 0) ::close(fd);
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

// The holding process: opens the connections, says "ready", holds them for
// `seconds`, and prints one line: "held I H ended-at-1s I H ended I H".
int hold(std::uint16_t port, int idle, int half, bool tls, int seconds) {
  ::close_range(3, ~0U, 0);  // nothing of the program's sockets stays open through us
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<int> idleFds, halfFds;
  std::vector<SSL*> halfTls;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  for (int i = 0; i < idle; ++i) {
    if (const int fd = tcpConnect(port); fd >= 0) idleFds.push_back(fd);
  }
  for (int i = 0; i < half; ++i) {
    const int fd = tcpConnect(port);
    if (fd < 0) continue;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (tls) {
      // The ClientHello goes out; the server's answer is never read.
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      SSL_connect(ssl);
      halfTls.push_back(ssl);
    } else {
      const std::string_view part = "GET /?token=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      (void)!::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
    }
    halfFds.push_back(fd);
  }
  const auto count = [](const std::vector<int>& fds) { return std::ranges::count_if(fds, endedByServer); };
  std::printf("ready\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(1s);
  const auto idleEarly = count(idleFds), halfEarly = count(halfFds);
  std::this_thread::sleep_for(std::chrono::seconds(seconds) - 1s);
  std::printf("held %zu %zu ended-at-1s %td %td ended %td %td\n", idleFds.size(), halfFds.size(), idleEarly, halfEarly,
              count(idleFds), count(halfFds));
  std::fflush(stdout);
  for (SSL* ssl : halfTls) SSL_free(ssl);
  for (int fd : idleFds) ::close(fd);
  for (int fd : halfFds) ::close(fd);
  SSL_CTX_free(ctx);
  return 0;
}

struct HoldResult {
  long held[2] = {0, 0}, endedEarly[2] = {0, 0}, ended[2] = {0, 0};
  bool ok = false;
};

// Runs the holding process against `port` on a thread of its own.
class Holder {
 public:
  Holder(std::uint16_t port, int idle, int half, const char* kind, int seconds) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = fmt::format("'{}' --hold {} {} {} {} {}", self, port, idle, half, kind, seconds);
    thread = std::thread([this, command] {
      FILE* p = ::popen(command.c_str(), "r");
      char line[256] = {};
      const bool ready = p != nullptr && std::fgets(line, sizeof line, p) != nullptr;
      readiness.set_value();
      if (!ready) {
        if (p != nullptr) ::pclose(p);
        return;
      }
      if (std::fgets(line, sizeof line, p) != nullptr) {
        result.ok =
            std::sscanf(line, "held %ld %ld ended-at-1s %ld %ld ended %ld %ld", &result.held[0], &result.held[1],
                        &result.endedEarly[0], &result.endedEarly[1], &result.ended[0], &result.ended[1]) == 6;
      }
      ::pclose(p);
    });
  }
  // Returns once every connection is open (or the process failed).
  void waitReady() { readiness.get_future().wait(); }
  HoldResult wait() {
    thread.join();
    return result;
  }

 private:
  std::promise<void> readiness;
  HoldResult result;
  std::thread thread;
};

std::string describe(const HoldResult& r, const char* halfKind) {
  return fmt::format(
      "  held {} idle connections and {} {}; ended by the server within 1 s: {} and {}; by the end: {} and {}\n",
      r.held[0], r.held[1], halfKind, r.endedEarly[0], r.endedEarly[1], r.ended[0], r.ended[1]);
}

bool allEnded(const HoldResult& r, int idle, int half) {
  return r.ok && r.held[0] == idle && r.held[1] == half && r.ended[0] == idle && r.ended[1] == half;
}

// Newcomers asking for the page at 2 s and 12 s into a hold: how many were served.
template <typename Get>
int newcomersServed(Get get) {
  int served = 0;
  std::this_thread::sleep_for(2s);
  served += get() ? 1 : 0;
  std::this_thread::sleep_for(10s);
  served += get() ? 1 : 0;
  return served;
}

// What the browser mode serves here; the bridge script goes before it.
constexpr std::string_view kPage = "<!doctype html><title>soak</title>";

constexpr int kIdle = 1100;
constexpr int kHalf = 50;
constexpr int kHoldSeconds = 15;

bool phoneSoak(std::chrono::seconds trickleFor) {
  using namespace quorvel;
  testing::TempDir dir;
  PhoneMicServerOptions options;
  options.lanIPs = [] { return std::vector<std::string>{"127.0.0.1"}; };
  options.firstPort = freePort();
  PhoneMicServer server(options);
  std::atomic<int> connects = 0, disconnects = 0;
  server.SetOnEvent([&](bool connected, const std::string&) { ++(connected ? connects : disconnects); });
  if (!server.Start(dir.path())) return false;
  const std::string url = server.Info().url;
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  const std::string token = url.substr(url.find("token=") + 6);

  auto phone = PhoneClient::connect(port, "/ws?token=" + token);
  if (!phone) return false;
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

  // The flood, from a process of its own; the other attacks come once it stands.
  Holder holder(port, kIdle, kHalf, "tls", kHoldSeconds);
  holder.waitReady();
  long peakDescriptors = 0;
  std::thread watcher([&] {
    for (auto until = Clock::now() + std::chrono::seconds(kHoldSeconds); Clock::now() < until;) {
      peakDescriptors = std::max(peakDescriptors, openDescriptors());
      std::this_thread::sleep_for(100ms);
    }
  });
  std::atomic<int> pagesServed = 0;
  std::thread newcomer(
      [&] { pagesServed = newcomersServed([&] { return testing::httpsGet(port, "/").status == 200; }); });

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

  // 20 quiet connections: 10 without a TLS handshake, 10 without a request.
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
  newcomer.join();
  watcher.join();
  const HoldResult held = holder.wait();
  std::this_thread::sleep_for(1s);
  const PhoneMicServerInfo after = server.Info();
  done = true;
  streamer.join();
  reader.join();
  const auto quietTcpEnded = std::ranges::count_if(bareTcp, [](int fd) { return fd >= 0 && endedByServer(fd); });
  const auto quietTlsEnded =
      std::ranges::count_if(idleTls, [](const auto& t) { return t->ok && endedByServer(t->fd); });
  for (int fd : bareTcp) ::close(fd);
  idleTls.clear();
  SSL_CTX_free(ctx);

  std::cout << fmt::format(
      "phone microphone server (descriptor limit of this process: 1024, connection cap {})\n"
      "  wrong-token upgrades refused: {}/200\n"
      "  oversized requests ended by the server: {}/50\n"
      "  quiet connections ended by the server: {}/10 bare TCP, {}/10 TLS without a request\n"
      "  bytes trickled at one a second before the server ended it: {}\n"
      "{}"
      "  newcomers served the page during the hold: {}/2; most descriptors open here meanwhile: {}\n"
      "  attacks took {} ms; streamed {} messages, received {} bytes ({} expected), out of order: {}\n"
      "  longest gap between audio arrivals: {} ms\n"
      "  phone events: {} connected, {} disconnected\n"
      "  state before: running={} connected={} peer={}\n"
      "  state after:  running={} connected={} peer={}\n",
      kPhoneMicMaxConnections, refused, oversizedEnded, quietTcpEnded, quietTlsEnded, trickled.load(),
      describe(held, "half-open TLS handshakes"), pagesServed.load(), peakDescriptors, ms(attacksTook),
      sentMessages.load(), receivedBytes, sentMessages.load() * 3200ull, outOfOrder, ms(longestGap), connects.load(),
      disconnects.load(), before.running, before.connected, before.peer, after.running, after.connected, after.peer);
  return refused == 200 && oversizedEnded == 50 && quietTcpEnded == 10 && quietTlsEnded == 10 &&
         allEnded(held, kIdle, kHalf) && pagesServed == 2 && longestGap < 200ms && outOfOrder == 0 && after.running &&
         after.connected && after.peer == before.peer && disconnects == 0;
}

// Runs `start` (given a completion handler) and `io` until it ends, at most 5 s.
template <typename Start>
bool within(asio::io_context& io, Start start) {
  auto done = std::make_shared<std::optional<beast::error_code>>();
  start([done](beast::error_code ec, auto&&...) { *done = ec; });
  io.restart();
  while (!*done && io.run_one_for(5s) > 0) {
  }
  return *done && !**done;
}

bool browserSoak() {
  using namespace quorvel;
  static constexpr EmbeddedFile kFiles[] = {{"/index.html", kPage, "text/html; charset=utf-8"}};
  shell::Options options;
  options.assets = kFiles;
  std::atomic<shell::Context*> context = nullptr;
  options.startup = [&](shell::Context& c) { context = &c; };
  options.bindings = {{"Echo", [](const json::Value& args) -> Result<json::Value> { return args; }}};
  shell::BrowserOptions browser;
  browser.openBrowser = false;
  std::mutex mu;
  std::string url;
  browser.onListening = [&](const std::string& u) {
    std::lock_guard lock(mu);
    url = u;
  };
  std::thread serving([&] { (void)shell::runBrowser(options, browser); });
  const auto address = [&] {
    std::lock_guard lock(mu);
    return url;
  };
  for (int i = 0; i < 500 && address().empty(); ++i) std::this_thread::sleep_for(10ms);
  const std::string u = address();
  if (u.empty()) return false;
  const auto port = static_cast<std::uint16_t>(std::stoi(u.substr(u.rfind(':') + 1)));
  const std::string token = u.substr(u.find("token=") + 6);
  const std::string self = fmt::format("127.0.0.1:{}", port);

  // The page: one call every 100 ms, and the time between its answers.
  std::atomic<bool> done = false;
  std::atomic<int> calls = 0, answers = 0;
  Clock::duration longestGap{};
  std::thread page([&] {
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
    if (!within(io, [&](auto h) { ws.next_layer().async_connect(server, h); })) return;
    ws.set_option(websocket::stream_base::decorator(
        [&](websocket::request_type& req) { req.set(beast::http::field::origin, "http://" + self); }));
    if (!within(io, [&](auto h) { ws.async_handshake(self, "/__quorvel/bridge?token=" + token, h); })) return;
    auto last = Clock::now(), next = last;
    for (int id = 1; !done; ++id) {
      const std::string call = fmt::format(R"({{"id":{},"name":"Echo","args":[{}]}})", id, id);
      ++calls;
      if (!within(io, [&](auto h) { ws.async_write(asio::buffer(call), h); })) return;
      beast::flat_buffer buffer;
      if (!within(io, [&](auto h) { ws.async_read(buffer, h); })) return;
      const auto now = Clock::now();
      ++answers;
      longestGap = std::max(longestGap, now - last);
      last = now;
      next += 100ms;
      std::this_thread::sleep_until(next);
    }
  });
  std::this_thread::sleep_for(1s);

  Holder holder(port, kIdle, kHalf, "http", kHoldSeconds);
  holder.waitReady();
  const int served = newcomersServed([&] {
    asio::io_context io;
    beast::tcp_stream stream(io);
    beast::http::request<beast::http::empty_body> req(beast::http::verb::get, "/?token=" + token, 11);
    req.set(beast::http::field::host, self);
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> res;
    const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
    return within(io, [&](auto h) { stream.async_connect(server, h); }) &&
           within(io, [&](auto h) { beast::http::async_write(stream, req, h); }) &&
           within(io, [&](auto h) { beast::http::async_read(stream, buffer, res, h); }) &&
           res.result() == beast::http::status::ok && res.body().ends_with(kPage);
  });
  const HoldResult held = holder.wait();
  std::this_thread::sleep_for(1s);
  done = true;
  page.join();
  if (shell::Context* c = context.load()) c->quit();
  serving.join();

  std::cout << fmt::format(
      "browser mode (connection cap {})\n"
      "{}"
      "  newcomers served the page during the hold: {}/2\n"
      "  the page's calls: {} made, {} answered; longest gap between answers: {} ms\n",
      browser.maxConnections, describe(held, "half-sent requests"), served, calls.load(), answers.load(),
      ms(longestGap));
  return allEnded(held, kIdle, kHalf) && served == 2 && answers == calls && calls > 100 && longestGap < 200ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string_view(argv[1]) == "--hold") {
    return hold(static_cast<std::uint16_t>(std::stoi(argv[2])), std::stoi(argv[3]), std::stoi(argv[4]),
                std::string_view(argv[5]) == "tls", std::stoi(argv[6]));
  }
  const auto trickleFor = std::chrono::seconds(argc > 1 ? std::stoi(argv[1]) : 20);
  // Writing to a connection the server has ended must fail, not end this program.
  std::signal(SIGPIPE, SIG_IGN);
  // The limit the program meets on a usual desktop.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1024);
  ::setrlimit(RLIMIT_NOFILE, &limit);

  const bool phoneHeld = phoneSoak(trickleFor);
  const bool browserHeld = browserSoak();
  std::cout << (phoneHeld && browserHeld ? "held\n" : "DID NOT HOLD\n");
  return phoneHeld && browserHeld ? 0 : 1;
}
