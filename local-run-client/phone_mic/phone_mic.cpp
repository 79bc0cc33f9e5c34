#include "phone_mic/phone_mic.h"

#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <future>
#include <mutex>
#include <thread>

#include "phone_mic/phone_mic_cert.h"
#include "platform/net/accept_backoff.h"
#include "platform/net/server_access.h"
#include "platform/net/web_session.h"
#include "platform/os/process.h"
#include "utils/connection_table.h"
#include "utils/log.h"

// Everything network-facing runs on one serving thread (platform/net/web_session.h
// holds the connections); other threads only post to it.
//
// The phone hears in text messages what the computer does, so that it never
// streams into nothing: "listening" while a capture run reads the source,
// "idle" otherwise (also right after it connects), "closing" when the program ends.

namespace quorvel {
namespace {

namespace http = web::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// How long the program's end waits for the phone to be told.
constexpr std::chrono::milliseconds kClosingNoticeWait{1000};

}  // namespace

// The parts that exist only while serving; made by Start, ended by Close.
struct Runtime {
  explicit Runtime(std::size_t maxConnections) : connections(maxConnections) {}

  ConnectionTable connections;
  net::ssl::context tls{net::ssl::context::tls_server};
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  AcceptBackoff acceptBackoff{ioc.get_executor()};
  std::thread serving;

  ~Runtime() {
    ioc.stop();
    if (serving.joinable()) serving.join();
  }
};

struct PhoneMicServer::Impl {
  explicit Impl(PhoneMicServerOptions o) : options(std::move(o)), service(makeService()) {
    src->SetOnListening([this](bool on) { tellPhone(on ? "listening" : "idle"); });
  }
  // The source may outlive the server in the capture control's hands.
  ~Impl() { src->SetOnListening(nullptr); }

  const PhoneMicServerOptions options;
  const std::shared_ptr<PhoneMicSource> src = std::make_shared<PhoneMicSource>();
  const web::WebService service;

  mutable std::mutex mu;
  // Guarded by mu.
  std::unique_ptr<Runtime> srv;
  std::shared_ptr<web::WebSocket> ws;
  std::string url;
  std::string token;
  bool running = false;
  std::string message;
  std::filesystem::path certPath, keyPath;
  bool closed = false;
  OnEvent onEvent;

  web::WebService makeService();
  web::Reply route(const web::Request& req);
  web::Reply webSocketReply(const web::Request& req, const RequestTarget& target);
  bool phoneConnected(const std::shared_ptr<web::WebSocket>& phone);
  void phoneGone(const std::shared_ptr<web::WebSocket>& phone);
  void servingFailed(const std::string& cause);
  void tellPhone(std::string word);
};

namespace {

web::Reply plainReply(const web::Request& req, http::status status, std::string_view text) {
  return {.answer = web::answer(req, status, "text/plain; charset=utf-8", std::string(text))};
}

web::Reply assetReply(const web::Request& req, std::string_view body, std::string_view type) {
  if (body.empty()) return plainReply(req, http::status::internal_server_error, "asset missing");
  return {.answer = web::answer(req, http::status::ok, type, std::string(body))};
}

// Listens on the first free port of the range; the error is the last port's.
Result<std::uint16_t> listenOnFirstFree(tcp::acceptor& acceptor, std::uint16_t firstPort) {
  std::string lastError;
  for (int i = 0; i < kPhoneMicPortCount; ++i) {
    const auto port = static_cast<std::uint16_t>(firstPort + i);
    boost::system::error_code ec;
    acceptor.close(ec);
    const tcp::endpoint endpoint(net::ip::address_v4::any(), port);
    acceptor.open(endpoint.protocol(), ec);
    // A helper process that inherited it would keep the port after we end.
    if (!ec) os::keepFromChildProcesses(static_cast<std::intptr_t>(acceptor.native_handle()));
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    // The port actually taken (the system's choice when asked for port 0).
    const tcp::endpoint bound = ec ? tcp::endpoint{} : acceptor.local_endpoint(ec);
    if (!ec) return bound.port();
    lastError = fmt::format("listen tcp 0.0.0.0:{}: {}", port, ec.message());
  }
  boost::system::error_code ignored;
  acceptor.close(ignored);
  return fail(lastError);
}

Status loadCertificate(net::ssl::context& tls, const std::filesystem::path& certPath,
                       const std::filesystem::path& keyPath) {
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  boost::system::error_code ec;
  tls.use_certificate_chain_file(certPath.string(), ec);
  if (!ec) tls.use_private_key_file(keyPath.string(), net::ssl::context::pem, ec);
  if (ec) return failf("{}: {}", certPath.string(), ec.message());
  return {};
}

}  // namespace

web::WebService PhoneMicServer::Impl::makeService() {
  const PhoneMicTimings& t = options.timings;
  web::WebService made;
  made.http.request = t.request;
  made.http.handshake = t.handshake;
  made.route = [this](const web::Request& req) { return route(req); };
  made.ws.maxMessage = kPhoneMicMaxMessage;
  // The upgrade has as long as the TLS handshake; from then on the pings and pongs keep watch.
  made.ws.timeouts.handshake_timeout = t.handshake;
  made.ws.pongWatch = web::PongWatch{.ping = t.ping, .pingWrite = t.pingWrite, .silence = t.read};
  made.events.opened = [this](const std::shared_ptr<web::WebSocket>& phone) { return phoneConnected(phone); };
  made.events.received = [this](const std::shared_ptr<web::WebSocket>&, const web::WsMessage& heard) {
    if (heard.binary) src->Feed({reinterpret_cast<const std::uint8_t*>(heard.data.data()), heard.data.size()});
  };
  made.events.ended = [this](const std::shared_ptr<web::WebSocket>& phone) { phoneGone(phone); };
  made.events.upgradeFailed = [](const boost::system::error_code& ec) {
    log::trace("手机麦克风 WebSocket 握手失败: {}", ec.message());
  };
  return made;
}

web::Reply PhoneMicServer::Impl::route(const web::Request& req) {
  const auto raw = req.target();
  const RequestTarget target = splitTarget(std::string_view(raw.data(), raw.size()));
  if (target.path == "/") return assetReply(req, options.assets.page, "text/html; charset=utf-8");
  if (target.path == "/mic-worklet.js")
    return assetReply(req, options.assets.worklet, "text/javascript; charset=utf-8");
  if (target.path == "/ws") return webSocketReply(req, target);
  return plainReply(req, http::status::not_found, "404 page not found");
}

// No Origin check: the token is the access check.
web::Reply PhoneMicServer::Impl::webSocketReply(const web::Request& req, const RequestTarget& target) {
  std::string current;
  {
    std::lock_guard lock(mu);
    current = token;
  }
  if (!tokenMatches(queryValue(target.query, "token").value_or(""), current)) {
    return plainReply(req, http::status::unauthorized, "unauthorized");
  }
  // The page asks this way whether its token still holds after its socket closed.
  if (!web::websocket::is_upgrade(req)) return plainReply(req, http::status::upgrade_required, "upgrade required");
  return {.trusted = true, .upgrade = true, .answer = {}};
}

// The newest phone is the one heard; the one before it goes.
bool PhoneMicServer::Impl::phoneConnected(const std::shared_ptr<web::WebSocket>& phone) {
  std::shared_ptr<web::WebSocket> previous;
  OnEvent connected;
  {
    std::lock_guard lock(mu);
    if (closed) return false;
    previous = std::exchange(ws, phone);
    connected = onEvent;
  }
  if (previous) previous->close();
  log::trace("手机麦克风已连接: {}", phone->peer());
  if (connected) connected(true, phone->peer());
  phone->send(src->Listening() ? "listening" : "idle");
  return true;
}

void PhoneMicServer::Impl::phoneGone(const std::shared_ptr<web::WebSocket>& phone) {
  OnEvent disconnected;
  {
    std::lock_guard lock(mu);
    if (ws == phone) ws.reset();
    if (!closed) disconnected = onEvent;
  }
  log::trace("手机麦克风连接断开: {}", phone->peer());
  if (disconnected) disconnected(false, phone->peer());
}

void PhoneMicServer::Impl::servingFailed(const std::string& cause) {
  log::trace("手机麦克风服务异常退出: {}", cause);
  std::lock_guard lock(mu);
  running = false;
  message = fmt::format("服务异常退出: {}", cause);
}

void PhoneMicServer::Impl::tellPhone(std::string word) {
  std::lock_guard lock(mu);
  if (ws) ws->send(std::move(word));
}

PhoneMicServer::PhoneMicServer(PhoneMicServerOptions options) : impl(std::make_unique<Impl>(std::move(options))) {}

PhoneMicServer::~PhoneMicServer() { Close(); }

Status PhoneMicServer::Start(const std::filesystem::path& folder) {
  Impl& s = *impl;
  std::lock_guard lock(s.mu);
  if (s.running) return {};

  const std::vector<std::string> ips = s.options.lanIPs();
  if (ips.empty()) {
    s.message = kNoLANIPMessage;
    return fail(s.message);
  }

  s.certPath = folder / "phone_mic.crt";
  s.keyPath = folder / "phone_mic.key";
  // The page shows the message of a failed start.
  const auto failStart = [&s](Error cause, std::string_view what) {
    Error e = Error::wrap(std::move(cause), "{}", what);
    s.message = e.message();
    return std::unexpected(std::move(e));
  };
  auto remade = ensurePhoneMicCert(s.certPath, s.keyPath, ips);
  if (!remade) return failStart(remade.error(), "准备 TLS 证书失败");
  if (!remade->empty()) log::trace("{}", *remade);

  auto token = newAccessToken();
  if (!token) return propagate(token);

  auto rt = std::make_unique<Runtime>(s.options.maxConnections);
  // Loaded before listening, so that a file that will not load fails the start
  // instead of the serving thread.
  if (auto st = loadCertificate(rt->tls, s.certPath, s.keyPath); !st) return failStart(st.error(), "准备 TLS 证书失败");
  auto port = listenOnFirstFree(rt->acceptor, s.options.firstPort);
  if (!port) return failStart(port.error(), "监听端口失败");

  s.token = std::move(*token);
  s.url = fmt::format("https://{}:{}/?token={}", ips.front(), *port, s.token);
  s.closed = false;
  s.running = true;
  s.message.clear();

  Runtime& r = *rt;
  web::acceptConnections({r.acceptor, r.acceptBackoff, r.connections, &r.tls}, s.service,
                         [&s](const boost::system::error_code& ec) { s.servingFailed(ec.message()); });
  r.serving = std::thread([&s, &r] {
    try {
      r.ioc.run();
    } catch (const std::exception& e) {
      s.servingFailed(e.what());
    }
  });
  s.srv = std::move(rt);
  log::trace("手机麦克风服务已启动: {}", maskToken(s.url));
  return {};
}

void PhoneMicServer::Close() {
  Impl& s = *impl;
  std::unique_ptr<Runtime> rt;
  std::shared_ptr<web::WebSocket> dropped;
  {
    std::lock_guard lock(s.mu);
    // Also after the serving thread failed: its phone connection and thread still need ending.
    if (!s.srv) return;
    s.running = false;
    s.closed = true;
    rt = std::move(s.srv);
    dropped = std::move(s.ws);
  }
  // The phone lets its microphone go when it hears this; a phone that is gone
  // does not hold up the program's end for long.
  if (dropped) {
    auto told = std::make_shared<std::promise<void>>();
    std::future<void> done = told->get_future();
    dropped->send("closing", [told] { told->set_value(); });
    done.wait_for(kClosingNoticeWait);
  }
  // Stopping the serving thread leaves every connection's handlers unrun; they
  // close their sockets as the runtime goes. The handlers may take mu, so it is
  // not held here.
  rt->ioc.stop();
  if (rt->serving.joinable()) rt->serving.join();
  dropped.reset();
  rt.reset();
}

std::shared_ptr<PhoneMicSource> PhoneMicServer::Source() const { return impl->src; }

void PhoneMicServer::SetOnEvent(OnEvent onEvent) {
  std::lock_guard lock(impl->mu);
  impl->onEvent = std::move(onEvent);
}

PhoneMicServerInfo PhoneMicServer::Info() const {
  std::lock_guard lock(impl->mu);
  const Impl& s = *impl;
  return {s.running, s.ws != nullptr, s.url, s.ws ? s.ws->peer() : std::string(), s.message};
}

}  // namespace quorvel
