// The browser mode of the shell: the same page and bridge, served to a local
// browser over HTTP and one WebSocket per page on a loopback port. Nobody but
// the user who started the program may use it: every request must carry the
// random token (in the address, then in a cookie), the Host header must name
// the loopback address (no DNS rebinding), and a WebSocket must come from our
// own origin. All network work runs on one I/O thread; other threads post to it.
#include <utility>  // boost 1.74 asio needs it first under C++23

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/net/accept_backoff.h"
#include "platform/net/server_access.h"
#include "platform/net/web_session.h"
#include "platform/os/process.h"
#include "platform/shell/bridge_script.h"
#include "platform/shell/call_dispatcher.h"
#include "platform/shell/page_opener.h"
#include "platform/shell/quit_signals.h"
#include "platform/shell/redirect_page.h"
#include "platform/shell/shell.h"
#include "utils/connection_table.h"

namespace quorvel::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = web::http;

constexpr std::string_view kBridgePath = "/__quorvel/bridge";
constexpr std::string_view kCookieName = "quorvel_token";
// The page's calls nest a few levels; anything deeper is refused before it is
// parsed, as copying or writing it out would recurse as deep.
constexpr int kMaxCallDepth = 64;

// True when `text` nests arrays and objects deeper than `limit` (strings skipped).
bool nestedDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::string_view cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return {};
}

std::string withBridge(std::string_view html) {
  const std::string tag = fmt::format("<script>{}</script>", kBridgeScript);
  std::string out(html);
  const auto head = out.find("<head>");
  out.insert(head == std::string::npos ? 0 : head + 6, tag);
  return out;
}

class BrowserShell final : public Context {
 public:
  BrowserShell(const Options& options, const BrowserOptions& browser, std::string token)
      : options_(options),
        browser_(browser),
        token_(std::move(token)),
        connections_(browser.maxConnections),
        service_(makeService()),
        dispatcher_(options.bindings) {}

  Status run();

  void emit(std::string_view name, const json::Value& payload) override {
    json::Value msg = json::Value::object();
    msg["type"] = "event";
    msg["name"] = std::string(name);
    msg["payload"] = payload;
    asio::post(io_, [this, text = json::dump(msg)] {
      if (sessions_.empty()) {
        held_.push_back(text);
        return;
      }
      for (const auto& s : sessions_) s->send(text);
    });
  }
  // A browser tab is the user's to arrange; asked to show itself (a second
  // copy was started), the program raises its app window, or opens its page
  // once more when it has none open.
  void showWindow() override {
    if (browser_.appWindow && raiseAppWindow(browser_.appWindow->title)) return;
    openPage();
  }
  void unminimiseWindow() override {
    if (browser_.appWindow) restoreAppWindow(browser_.appWindow->title);
  }
  void setAlwaysOnTop(bool on) override {
    if (browser_.appWindow) pinAppWindow(browser_.appWindow->title, on);
  }
  void quit() override {
    asio::post(io_, [this] { stop(); });
  }

  asio::io_context& io() { return io_; }

 private:
  // I/O thread only.
  void attach(const std::shared_ptr<web::WebSocket>& s) {
    sessions_.insert(s);
    pageGone_.cancel();
    for (auto& text : held_) s->send(std::move(text));
    held_.clear();
  }
  void detach(const std::shared_ptr<web::WebSocket>& s) {
    sessions_.erase(s);
    // A page that reloads is back within a moment; one whose window was
    // closed is not, and with it ends the program when it is its window.
    if (sessions_.empty() && browser_.endWhenPageGone.count() > 0) {
      pageGone_.expires_after(browser_.endWhenPageGone);
      pageGone_.async_wait([this](beast::error_code ec) {
        if (!ec && sessions_.empty()) stop();
      });
    }
  }

  // A call the page did not make (too deep, not an object, an id that is not a
  // number or text) gets no answer.
  void handleCall(const std::shared_ptr<web::WebSocket>& session, std::string_view text) {
    if (nestedDeeperThan(text, kMaxCallDepth)) return;
    auto msg = json::parse(text);
    if (!msg || !msg->is_object()) return;
    const auto at = msg->find("id");
    if (at == msg->end() || !(at->is_number() || at->is_string())) return;
    const json::Value id = *at;
    msg->erase("id");
    // The answer goes over to the I/O thread: a pool thread touches no session
    // (it might be the last to hold one, and end it there).
    dispatcher_.call(std::move(*msg), [this, weak = std::weak_ptr(session), id](Result<std::string> result) {
      json::Value reply = json::Value::object();
      reply["type"] = "result";
      reply["id"] = id;
      reply["ok"] = result.has_value();
      if (result) {
        reply["value"] = *result;
      } else {
        reply["error"] = result.error().message();
      }
      asio::post(io_, [weak, text = json::dump(reply)]() mutable {
        if (auto s = weak.lock()) s->send(std::move(text));
      });
    });
  }

  web::WebService makeService();
  web::Reply route(const web::Request& req) const;
  // Why a request may not be served; empty when it may.
  std::string_view refused(const web::Request& req) const;
  // The answer to `req`, refused for `why` when that is not empty.
  web::Response respond(const web::Request& req, std::string_view why) const;
  bool allowedHost(std::string_view host) const {
    return host == fmt::format("127.0.0.1:{}", port_) || host == fmt::format("localhost:{}", port_);
  }
  bool allowedOrigin(std::string_view origin) const {
    return origin == fmt::format("http://127.0.0.1:{}", port_) || origin == fmt::format("http://localhost:{}", port_);
  }
  void openPage() {
    if (!redirectPage_.empty()) shell::openPage(redirectPage_, browser_.appWindow ? &*browser_.appWindow : nullptr);
  }
  void stop() {
    beast::error_code ec;
    acceptor_.close(ec);
    acceptBackoff_.cancel();
    pageGone_.cancel();
    signals_.cancel(ec);
    for (const auto& s : std::set(sessions_)) s->close();
    sessions_.clear();
    io_.stop();
  }

  const Options& options_;
  const BrowserOptions& browser_;
  const std::string token_;
  ConnectionTable connections_;  // I/O thread only
  // Before io_, so that it outlives the sessions, which are io_'s.
  const web::WebService service_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  AcceptBackoff acceptBackoff_{io_.get_executor()};
  asio::steady_timer pageGone_{io_};
  asio::signal_set signals_{io_};
  unsigned short port_ = 0;
  std::set<std::shared_ptr<web::WebSocket>> sessions_;
  std::vector<std::string> held_;
  // The page file handed to the browser; empty when none is opened. Set before serving.
  std::filesystem::path redirectPage_;
  // Last, so that it ends first: its calls' answers reach io_ and the sessions.
  CallDispatcher dispatcher_;
};

web::WebService BrowserShell::makeService() {
  web::WebService service;
  service.http.request = browser_.requestTimeout;
  service.route = [this](const web::Request& req) { return route(req); };
  service.ws.maxMessage = 1 << 20;
  service.ws.timeouts = web::websocket::stream_base::timeout::suggested(beast::role_type::server);
  service.ws.maxPendingBytes = browser_.maxPendingBytes;
  service.events.opened = [this](const std::shared_ptr<web::WebSocket>& page) {
    attach(page);
    return true;
  };
  service.events.received = [this](const std::shared_ptr<web::WebSocket>& page, const web::WsMessage& message) {
    handleCall(page, message.data);
  };
  service.events.ended = [this](const std::shared_ptr<web::WebSocket>& page) { detach(page); };
  return service;
}

web::Reply BrowserShell::route(const web::Request& req) const {
  const std::string_view why = refused(req);
  // What passes to the bridge is an upgrade: refused checks that.
  if (why.empty() && std::string_view(req.target().data(), req.target().size()).starts_with(kBridgePath)) {
    return {.trusted = true, .upgrade = true, .answer = {}};
  }
  return {.trusted = why.empty(), .answer = respond(req, why)};
}

std::string_view BrowserShell::refused(const web::Request& req) const {
  const std::string_view target(req.target().data(), req.target().size());
  const std::string_view host(req[http::field::host].data(), req[http::field::host].size());
  const std::string_view cookies(req[http::field::cookie].data(), req[http::field::cookie].size());
  if (!allowedHost(host)) return "forbidden host";
  const std::string given = queryValue(splitTarget(target).query, "token").value_or("");
  if (!tokenMatches(given, token_) && !tokenMatches(cookieValue(cookies, kCookieName), token_)) {
    return "forbidden";
  }
  if (target.starts_with(kBridgePath)) {
    const std::string_view origin(req[http::field::origin].data(), req[http::field::origin].size());
    if (!web::websocket::is_upgrade(req) || !allowedOrigin(origin)) return "forbidden origin";
  }
  return {};
}

web::Response BrowserShell::respond(const web::Request& req, std::string_view why) const {
  const auto finish = [&req](http::status status, std::string body, std::string_view type) {
    web::Response res = web::answer(req, status, type, std::move(body));
    res.set(http::field::cache_control, "no-store");
    return res;
  };
  if (!why.empty()) {
    return finish(http::status::forbidden, std::string(why), "text/plain; charset=utf-8");
  }
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    return finish(http::status::method_not_allowed, "method not allowed", "text/plain; charset=utf-8");
  }
  const std::string_view target(req.target().data(), req.target().size());
  const EmbeddedFile* file = findEmbeddedFile(options_.assets, target);
  if (file == nullptr) return finish(http::status::not_found, "404 page not found", "text/plain; charset=utf-8");
  web::Response res = finish(
      http::status::ok, file->path == "/index.html" ? withBridge(file->data) : std::string(file->data), file->mime);
  // The page's own requests carry the token as a cookie from here on.
  if (!queryValue(splitTarget(target).query, "token").value_or("").empty()) {
    res.set(http::field::set_cookie, fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookieName, token_));
  }
  return res;
}

Status BrowserShell::run() {
  beast::error_code ec;
  acceptor_.open(asio::ip::tcp::v4(), ec);
  // The window's helpers and the browser must not keep our port after we end.
  if (!ec) os::keepFromChildProcesses(static_cast<std::intptr_t>(acceptor_.native_handle()));
  if (!ec) acceptor_.bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0), ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failf("无法在本机回环地址上监听: {}", ec.message());
  port_ = acceptor_.local_endpoint().port();
  for (int sig : quitSignals()) {
    beast::error_code watched;
    signals_.add(sig, watched);
    if (watched) log::failure("无法处理信号 {}：{}", sig, watched.message());
  }
  signals_.async_wait([this](beast::error_code e, int sig) {
    if (e) return;
    noteQuitSignal(sig);
    stop();
  });

  const std::string url = fmt::format("http://127.0.0.1:{}/?token={}", port_, token_);
  if (browser_.openBrowser && canOpenPages()) {
    auto folder = privateRuntimeFolder();
    auto page = folder ? writeRedirectPage(*folder, fmt::format("quorvel-{}.html", os::currentProcessId()), url)
                       : Result<std::filesystem::path>(propagate(folder));
    if (page) {
      redirectPage_ = *page;
    } else {
      reportPageNotOpened(page.error());
    }
  }
  if (options_.startup) options_.startup(*this);
  web::acceptConnections({acceptor_, acceptBackoff_, connections_}, service_, [](const beast::error_code& failure) {
    log::warn("页面服务无法再接受连接：{}", failure.message());
  });
  if (browser_.onListening) browser_.onListening(url);
  openPage();
  io_.run();
  // The window goes with the program at once; the clean-up may take a while.
  closeAppWindow();

  if (options_.shutdown) options_.shutdown(*this);
  dispatcher_.finish();
  if (!redirectPage_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(redirectPage_, ignored);
  }
  return {};
}

}  // namespace

Status runBrowser(const Options& options, const BrowserOptions& browser) {
  auto token = newAccessToken();
  if (!token) return propagate(token);
  BrowserShell shell(options, browser, std::move(*token));
  return shell.run();
}

}  // namespace quorvel::shell
