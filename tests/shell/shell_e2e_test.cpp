// The real shell, driven by a page that checks the bridge from inside: once in
// a window under Xvfb, once in headless Chromium through the browser mode.
#include <gtest/gtest.h>
#include <signal.h>

#include <utility>  // boost 1.74 asio needs it first under C++23

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <regex>

#include <fmt/format.h>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace quorvel::testing {
namespace {
using namespace std::chrono_literals;
namespace beast = boost::beast;
namespace http = beast::http;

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
  ASSERT_TRUE(std::regex_search(info, at, std::regex(R"(Absolute upper-left X:\s+(\d+)[\s\S]*Absolute upper-left Y:\s+(\d+))")));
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

Reply get(int port, const std::string& target, const std::string& host, const std::string& cookie = {},
          const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req(http::verb::get, target, 11);
  req.set(http::field::host, host);
  if (!cookie.empty()) req.set(http::field::cookie, cookie);
  for (const auto& [name, value] : headers) req.set(name, value);
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.skip(req.method() == http::verb::head);
  http::read_header(stream, buffer, parser);
  auto& res = parser.get();
  if (res.result() != http::status::switching_protocols) http::read(stream, buffer, parser);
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

}  // namespace
}  // namespace quorvel::testing
