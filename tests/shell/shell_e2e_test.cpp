// The real shell, driven by a page that checks the bridge from inside: once in
// a window under Xvfb, once in headless Chromium through the browser mode.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>  // boost 1.74 asio needs it first under C++23

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <regex>
#include <set>

#include <fmt/format.h>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "utils/json.h"

namespace quorvel::testing {
namespace {
using namespace std::chrono_literals;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::vector<std::pair<std::string, std::optional<std::string>>> isolatedEnv(const TempDir& home,
                                                                            std::optional<std::string> display) {
  return {{"HOME", home.path().string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"DISPLAY", std::move(display)},
          {"WAYLAND_DISPLAY", std::nullopt}};
}

std::string report(const ChildProcess& host, const std::string& what) {
  std::smatch m;
  const std::string out = host.output();
  const std::regex line("report " + what + " (.*)\n");
  return std::regex_search(out, m, line) ? m[1].str() : "";
}

// What every run of the check page must have found.
void expectBridgeWorks(const ChildProcess& host) {
  EXPECT_EQ(report(host, "error"), "");
  EXPECT_EQ(report(host, "early"), R"("before the page")");
  EXPECT_EQ(report(host, "echo"), R"([{"名字":"张三","score":95},[1,2]])");
  EXPECT_EQ(report(host, "fail"), R"("写入超时")");
  EXPECT_EQ(report(host, "unknown"), R"("未知的操作: NoSuchOperation")");
  EXPECT_EQ(report(host, "slow"), "[1,2,3]");
  EXPECT_EQ(report(host, "tick"), R"({"n":7})");
}

void expectQuitRunsShutdown(ChildProcess& host) {
  host.signal(SIGHUP);  // the host quits from a thread of its own
  ASSERT_EQ(host.waitFor(20s), 0) << host.errors();
  const std::string out = host.output();
  EXPECT_TRUE(out.starts_with("startup\n")) << out;
  EXPECT_TRUE(out.ends_with("shutdown\n")) << out;
}

std::string run(const std::vector<std::string>& argv) {
  ChildProcess p(argv);
  p.waitFor(30s);
  return p.output();
}

TEST(WindowShell, ShowsPageFromMemoryAndCarriesCallsAndEvents) {
  Xvfb x;
  TempDir home;
  ChildProcess host({SHELL_HOST, "--window"}, isolatedEnv(home, x.display()));
  ASSERT_TRUE(waitUntil([&] { return !report(host, "done").empty() || !report(host, "error").empty(); }, 90s))
      << host.output() << host.errors();
  expectBridgeWorks(host);
  EXPECT_EQ(report(host, "stayed"), "true");

  const std::string info = run({"xwininfo", "-display", x.display(), "-name", "青禾册"});
  EXPECT_NE(info.find("Width: 960"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 600"), std::string::npos) << info;

  const std::string shot = std::string(ARTIFACTS_DIR) + "/shell-window.png";
  run({"import", "-display", x.display(), "-window", "root", shot});
  std::smatch at;
  ASSERT_TRUE(std::regex_search(info, at,
                                std::regex(R"(Absolute upper-left X:\s+(\d+)[\s\S]*Absolute upper-left Y:\s+(\d+))")));
  const int x0 = std::stoi(at[1]), y0 = std::stoi(at[2]);
  // The page's own background (#f7f3ea) fills the window: it came from memory.
  const std::string pixel = run({"convert", shot, "-crop", fmt::format("1x1+{}+{}", x0 + 900, y0 + 550), "txt:-"});
  EXPECT_NE(pixel.find("#F7F3EA"), std::string::npos) << pixel;

  expectQuitRunsShutdown(host);
}

struct Reply {
  int status = 0;
  std::string body;
  std::string cookie;
};

// Starts one asynchronous operation through `start` (given the completion
// handler) and runs `io` until it ends, at most 10 s; true when it ended well.
template <typename Start>
bool within(asio::io_context& io, Start start) {
  auto done = std::make_shared<std::optional<beast::error_code>>();
  start([done](beast::error_code ec, auto&&...) { *done = ec; });
  io.restart();
  while (!*done && io.run_one_for(10s) > 0) {
  }
  return *done && !**done;
}

// One request on a fresh connection; status 0 when the exchange failed or took over 10 s.
Reply get(int port, const std::string& target, const std::string& host, const std::string& cookie = {},
          const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  if (!within(io, [&](auto h) { stream.async_connect(server, h); })) return {};
  http::request<http::empty_body> req(http::verb::get, target, 11);
  req.set(http::field::host, host);
  if (!cookie.empty()) req.set(http::field::cookie, cookie);
  for (const auto& [name, value] : headers) req.set(name, value);
  if (!within(io, [&](auto h) { http::async_write(stream, req, h); })) return {};
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.skip(req.method() == http::verb::head);
  if (!within(io, [&](auto h) { http::async_read_header(stream, buffer, parser, h); })) return {};
  auto& res = parser.get();
  if (res.result() != http::status::switching_protocols &&
      !within(io, [&](auto h) { http::async_read(stream, buffer, parser, h); })) {
    return {};
  }
  return {static_cast<int>(res.result_int()), res.body(), std::string(res[http::field::set_cookie])};
}

// The status of a WebSocket upgrade request for `target` from `origin`.
int upgradeStatus(int port, const std::string& target, const std::string& origin) {
  return get(port, target, fmt::format("127.0.0.1:{}", port), {},
             {{"Origin", origin},
              {"Connection", "Upgrade"},
              {"Upgrade", "websocket"},
              {"Sec-WebSocket-Version", "13"},
              {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}})
      .status;
}

TEST(BrowserShell, GuardsTheServerAndCarriesTheSameBridge) {
  TempDir home;
  ChildProcess host({SHELL_HOST, "--browser"}, isolatedEnv(home, std::nullopt));
  std::smatch m;
  std::string out;  // outlives the match, which points into it
  ASSERT_TRUE(waitUntil(
      [&] {
        out = host.output();
        return std::regex_search(out, m, std::regex(R"(url (http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))\n)"));
      },
      30s))
      << host.output() << host.errors();
  const std::string url = m[1], token = m[3];
  const int port = std::stoi(m[2]);
  const std::string self = fmt::format("127.0.0.1:{}", port);

  EXPECT_EQ(get(port, "/", self).status, 403);
  EXPECT_EQ(get(port, "/?token=" + std::string(32, '0'), self).status, 403);
  EXPECT_EQ(get(port, "/?token=" + token, fmt::format("evil.example:{}", port)).status, 403);
  const Reply page = get(port, "/?token=" + token, self);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("window.quorvel"), std::string::npos);
  EXPECT_NE(page.cookie.find("quorvel_token=" + token), std::string::npos);
  EXPECT_EQ(get(port, "/check.js", fmt::format("localhost:{}", port), "quorvel_token=" + token).status, 200);
  EXPECT_EQ(get(port, "/missing.js", self, "quorvel_token=" + token).status, 404);
  // The page is not open yet: what passes the guard here would take its events.
  EXPECT_EQ(upgradeStatus(port, "/__quorvel/bridge?token=" + token, "http://evil.example"), 403);
  EXPECT_EQ(upgradeStatus(port, "/__quorvel/bridge?token=bad", "http://" + self), 403);

  ChildProcess browser({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                        "--disable-background-networking", "--disable-component-update", "--disable-sync",
                        "--user-data-dir=" + (home / "chromium").string(), url},
                       isolatedEnv(home, std::nullopt));
  ASSERT_TRUE(waitUntil([&] { return !report(host, "done").empty() || !report(host, "error").empty(); }, 90s))
      << host.output() << host.errors() << browser.errors();
  expectBridgeWorks(host);
  EXPECT_EQ(upgradeStatus(port, "/__quorvel/bridge?token=" + token, "http://" + self), 101);
  expectQuitRunsShutdown(host);
}

// shell_host in browser mode with `args`, once it listens.
struct BrowserHost {
  explicit BrowserHost(const std::vector<std::string>& args, const TempDir& home,
                       std::vector<std::pair<std::string, std::optional<std::string>>> extraEnv = {},
                       std::vector<std::string> prefix = {})
      : process(
            [&] {
              std::vector<std::string> argv = prefix;
              argv.push_back(SHELL_HOST);
              argv.push_back("--browser");
              argv.insert(argv.end(), args.begin(), args.end());
              return argv;
            }(),
            [&] {
              auto env = isolatedEnv(home, std::nullopt);
              env.insert(env.end(), extraEnv.begin(), extraEnv.end());
              return env;
            }()) {
    std::smatch m;
    std::string out;
    listening = waitUntil(
        [&] {
          out = process.output();
          return std::regex_search(out, m, std::regex(R"(url (http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))\n)"));
        },
        30s);
    if (!listening) return;
    url = m[1];
    port = std::stoi(m[2]);
    token = m[3];
    self = fmt::format("127.0.0.1:{}", port);
  }
  int getPage() { return get(port, "/?token=" + token, self).status; }

  ChildProcess process;
  bool listening = false;
  std::string url, token, self;
  int port = 0;
};

// A page of our own on the bridge: calls out, results in (events skipped).
class Bridge {
 public:
  // `receiveBuffer` > 0 makes our side's receive buffer that small.
  bool open(const BrowserHost& host, int receiveBuffer = 0) {
    auto& socket = ws.next_layer();
    socket.open(tcp::v4());
    if (receiveBuffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(host.port));
    if (!within(io, [&](auto h) { socket.async_connect(server, h); })) return false;
    ws.set_option(websocket::stream_base::decorator(
        [origin = "http://" + host.self](websocket::request_type& req) { req.set(http::field::origin, origin); }));
    return within(io, [&](auto h) { ws.async_handshake(host.self, "/__quorvel/bridge?token=" + host.token, h); });
  }
  bool send(const std::string& text) {
    ws.text(true);
    return within(io, [&](auto h) { ws.async_write(asio::buffer(text), h); });
  }
  bool call(int id, const std::string& name, const std::string& argsJson) {
    return send(fmt::format(R"({{"id":{},"name":"{}","args":{}}})", id, name, argsJson));
  }
  // The next result, or none when the connection ended or nothing came for 10 s.
  std::optional<json::Value> result() {
    for (;;) {
      beast::flat_buffer buffer;
      if (!within(io, [&](auto h) { ws.async_read(buffer, h); })) return std::nullopt;
      auto msg = json::parse(beast::buffers_to_string(buffer.data()));
      if (msg && (*msg)["type"] == "result") return *msg;
    }
  }

 private:
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
};

// A client of the browser mode's port that misbehaves at the socket level.
struct Stranger {
  explicit Stranger(int port) : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Stranger() { ::close(fd); }
  bool send(std::string_view bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads until the server ends the connection (true) or `wait` passes without that.
  bool endedByServer(std::chrono::milliseconds wait) {
    const timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) continue;
      return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }
  bool stillOpen() {
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  int fd;
  bool connected = false;
};

TEST(BrowserShell, ACallNestedBeyondReasonIsRefusedAndTheServerGoesOn) {
  TempDir home;
  BrowserHost host({}, home);
  ASSERT_TRUE(host.listening) << host.process.output() << host.process.errors();
  Bridge bridge;
  ASSERT_TRUE(bridge.open(host));
  // As deep as one message may carry (1 MB).
  ASSERT_TRUE(bridge.call(1, "Echo", "[" + std::string(500'000, '[') + std::string(500'000, ']') + "]"));
  // Nested as a real call might be, it still works.
  const std::string nested = std::string(30, '[') + "7" + std::string(30, ']');
  ASSERT_TRUE(bridge.call(2, "Echo", "[" + nested + "]"));
  const auto reply = bridge.result();
  ASSERT_TRUE(reply) << host.process.errors();
  EXPECT_EQ((*reply)["id"], 2);
  EXPECT_EQ((*reply)["value"], "[" + nested + "]");
  EXPECT_FALSE(host.process.waitFor(0ms).has_value());
}

TEST(BrowserShell, APageThatLetsItsRepliesPileUpIsCutOff) {
  TempDir home;
  BrowserHost host({"--max-pending-bytes=1048576"}, home);
  ASSERT_TRUE(host.listening) << host.process.output() << host.process.errors();
  Bridge greedy;
  ASSERT_TRUE(greedy.open(host, 4096));
  // 20 MB of answers, far more than the kernel's buffers take: most must wait in ours.
  const std::string big = fmt::format(R"(["{}"])", std::string(100'000, 'x'));
  for (int id = 1; id <= 200; ++id) {
    if (!greedy.call(id, "Echo", big)) break;  // cut off already
  }
  int replies = 0;
  while (greedy.result()) ++replies;
  EXPECT_LT(replies, 200);

  Bridge next;
  ASSERT_TRUE(next.open(host));
  ASSERT_TRUE(next.call(1, "Echo", "[1]"));
  const auto reply = next.result();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["value"], "[1]");
}

std::size_t threadsOf(pid_t pid) {
  std::error_code ec;
  const std::filesystem::directory_iterator tasks(fmt::format("/proc/{}/task", pid), ec);
  return ec ? 0 : static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
}

// A page that sends calls faster than they end gets an answer to each, from a
// pool of threads that does not grow with the calls (what it cannot hold is
// refused). Quitting while calls run ends the program cleanly.
TEST(BrowserShell, AFloodOfCallsRunsOnABoundedPool) {
  TempDir home;
  BrowserHost host({}, home);
  ASSERT_TRUE(host.listening) << host.process.output() << host.process.errors();
  Bridge page;
  ASSERT_TRUE(page.open(host));
  const std::size_t before = threadsOf(host.process.pid());
  ASSERT_GT(before, 0u);

  constexpr int kCalls = 500;
  std::size_t most = before;
  for (int id = 1; id <= kCalls; ++id) {
    ASSERT_TRUE(page.call(id, "Slow", fmt::format("[{}]", id)));
    most = std::max(most, threadsOf(host.process.pid()));
  }
  std::set<int> answered;
  for (int i = 0; i < kCalls; ++i) {
    const json::Value reply = page.result().value_or(json::Value());
    ASSERT_TRUE(reply.is_object()) << i;
    most = std::max(most, threadsOf(host.process.pid()));
    const int id = reply["id"].get<int>();
    EXPECT_TRUE(answered.insert(id).second) << id;
    if (reply["ok"].get<bool>()) {
      EXPECT_EQ(reply["value"], fmt::format("{}", id));
    } else {
      EXPECT_EQ(reply["error"], "页面请求过多，请稍后再试");
    }
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kCalls));
  EXPECT_LE(most, before + 8);  // the pool's size

  for (int id = 1; id <= 8; ++id) ASSERT_TRUE(page.call(id, "Slow", "[0]"));
  expectQuitRunsShutdown(host.process);
}

// Nobody keeps a connection by going quiet: not before a request, not in the
// middle of one, not after an answer. The page's bridge stays.
TEST(BrowserShell, ConnectionsThatGoQuietAreEnded) {
  TempDir home;
  BrowserHost host({"--request-timeout-ms=300"}, home);
  ASSERT_TRUE(host.listening) << host.process.output() << host.process.errors();
  Bridge page;
  ASSERT_TRUE(page.open(host));
  struct Case {
    const char* what;
    std::string send;
  };
  const Case cases[] = {
      {"nothing sent", ""},
      {"half a request", fmt::format("GET / HTTP/1.1\r\nHost: {}\r\n", host.self)},
      {"quiet after an answer", fmt::format("GET /?token={} HTTP/1.1\r\nHost: {}\r\n\r\n", host.token, host.self)},
  };
  std::vector<std::unique_ptr<Stranger>> strangers;
  for (const auto& c : cases) {
    strangers.push_back(std::make_unique<Stranger>(host.port));
    ASSERT_TRUE(strangers.back()->connected && strangers.back()->send(c.send)) << c.what;
  }
  for (std::size_t i = 0; i < strangers.size(); ++i) EXPECT_TRUE(strangers[i]->endedByServer(10s)) << cases[i].what;

  ASSERT_TRUE(page.call(1, "Echo", "[5]"));
  const auto reply = page.result();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["value"], "[5]");
}

// At the cap each newcomer ends the oldest connection that has not shown the
// token, so a flood shuts out neither the open page nor a newcomer.
TEST(BrowserShell, AtTheConnectionCapTheOldestStrangerMakesRoom) {
  TempDir home;
  BrowserHost host({"--max-connections=8"}, home);
  ASSERT_TRUE(host.listening) << host.process.output() << host.process.errors();
  Bridge page;
  ASSERT_TRUE(page.open(host));
  std::vector<std::unique_ptr<Stranger>> strangers;
  for (int i = 0; i < 20; ++i) {
    strangers.push_back(std::make_unique<Stranger>(host.port));
    ASSERT_TRUE(strangers.back()->connected);
  }
  // Accepted after every stranger, so the drops are done once it is answered.
  EXPECT_EQ(host.getPage(), 200);
  // Seven places besides the page: 20 strangers and the newcomer leave the last six strangers.
  std::vector<bool> ended, expected;
  for (std::size_t i = 0; i < strangers.size(); ++i) {
    ended.push_back(i < 14 ? strangers[i]->endedByServer(10s) : !strangers[i]->stillOpen());
    expected.push_back(i < 14);
  }
  EXPECT_EQ(ended, expected);
  ASSERT_TRUE(page.call(1, "Echo", "[6]"));
  const auto reply = page.result();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["value"], "[6]");
}

// Out of descriptors, accepting fails for a while; the page can come back once
// some are free.
TEST(BrowserShell, AcceptingGoesOnAfterTheDescriptorsRanOut) {
  TempDir home;
  BrowserHost host({}, home, {}, {"sh", "-c", "ulimit -n 64 && exec \"$@\"", "sh"});
  ASSERT_TRUE(host.listening) << host.process.output() << host.process.errors();
  const std::filesystem::path fds = fmt::format("/proc/{}/fd", host.process.pid());
  const auto openDescriptors = [&] {
    std::error_code ec;
    return std::distance(std::filesystem::directory_iterator(fds, ec), std::filesystem::directory_iterator());
  };
  {
    std::vector<std::unique_ptr<Stranger>> strangers;
    for (int i = 0; i < 100; ++i) strangers.push_back(std::make_unique<Stranger>(host.port));
    ASSERT_TRUE(waitUntil([&] { return openDescriptors() >= 64; }, 10s)) << openDescriptors();
  }
  EXPECT_EQ(host.getPage(), 200);
  EXPECT_FALSE(host.process.waitFor(0ms).has_value());
}

// The address carries the token, so the browser is given a file only the user
// can read instead; a wake-up opens the page again through the same file.
TEST(BrowserShell, OpensThePageThroughAFileOnlyTheUserCanRead) {
  TempDir home;
  TempDir runtime;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms(0700));
  const std::filesystem::path bin = home / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path opened = home / "opened", browserPid = home / "browser.pid";
  // xdg-open as the desktop would run it: it notes what it was given and
  // starts the browser on the file once.
  writeText(bin / "xdg-open", fmt::format(R"SH(#!/bin/sh
printf 'args %s\n' "$*" >> '{0}'
printf 'mode %s\n' "$(stat -c %a "$1")" >> '{0}'
[ -e '{1}' ] && exit 0
echo $$ > '{1}'
exec chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking   --disable-component-update --disable-sync --user-data-dir='{2}' "$1"
)SH",
                                          opened.string(), browserPid.string(), (home / "chromium").string()));
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms(0755));
  BrowserHost host(
      {"--open"}, home,
      {{"DISPLAY", ":97"}, {"XDG_RUNTIME_DIR", runtime.path().string()}, {"PATH", bin.string() + ":/usr/bin:/bin"}});
  ASSERT_TRUE(host.listening) << host.process.output() << host.process.errors();
  const auto endBrowser = [&] {
    const std::string pid = readText(browserPid);
    if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
  };
  const bool done =
      waitUntil([&] { return !report(host.process, "done").empty() || !report(host.process, "error").empty(); }, 90s);
  endBrowser();
  ASSERT_TRUE(done) << host.process.output() << host.process.errors() << readText(opened);
  expectBridgeWorks(host.process);

  const std::filesystem::path page = runtime / fmt::format("quorvel-{}.html", host.process.pid());
  EXPECT_EQ(readText(opened), fmt::format("args {}\nmode 600\n", page.string()));
  EXPECT_EQ(readText(opened).find(host.token), std::string::npos);

  host.process.signal(SIGUSR1);
  const std::string openedTwice = fmt::format("args {0}\nmode 600\nargs {0}\nmode 600\n", page.string());
  EXPECT_TRUE(waitUntil([&] { return readText(opened) == openedTwice; }, 20s))
      << host.process.output() << readText(opened);
  // The shell takes the hang-up itself: the host's own thread is done with the window first.
  EXPECT_TRUE(waitUntil([&] { return host.process.output().ends_with("shown\n"); }, 20s)) << host.process.output();

  expectQuitRunsShutdown(host.process);
  EXPECT_FALSE(std::filesystem::exists(page));
}

}  // namespace
}  // namespace quorvel::testing
