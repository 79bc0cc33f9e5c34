#include "phone_mic/phone_mic.h"

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "phone_mic/phone_mic_cert.h"
#include "platform/net/accept_backoff.h"
#include "platform/net/server_access.h"
#include "platform/os/process.h"
#include "utils/connection_table.h"
#include "utils/log.h"

// Everything network-facing runs on one serving thread, so the handlers of a
// connection never run at the same time: that thread is the only writer on a
// phone connection (pings and notices), which is what keeps its writes serialised.
//
// The phone hears in text messages what the computer does, so that it never
// streams into nothing: "listening" while a capture run reads the source,
// "idle" otherwise (also right after it connects), "closing" when the program ends.

namespace quorvel {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// How long the program's end waits for the phone to be told.
constexpr std::chrono::milliseconds kClosingNoticeWait{1000};

}  // namespace

// The parts that exist only while serving; made by Start, ended by Close.
struct Runtime {
  explicit Runtime(std::size_t maxConnections) : connections(maxConnections) {}

  ConnectionTable connections;
  ssl::context tls{ssl::context::tls_server};
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  AcceptBackoff acceptBackoff{ioc.get_executor()};
  std::thread serving;

  ~Runtime() {
    ioc.stop();
    if (serving.joinable()) serving.join();
  }
};

class WsSession;

struct PhoneMicServer::Impl {
  explicit Impl(PhoneMicServerOptions o) : options(std::move(o)) {
    src->SetOnListening([this](bool on) { tellPhone(on ? "listening" : "idle"); });
  }
  // The source may outlive the server in the capture control's hands.
  ~Impl() { src->SetOnListening(nullptr); }

  const PhoneMicServerOptions options;
  const std::shared_ptr<PhoneMicSource> src = std::make_shared<PhoneMicSource>();

  mutable std::mutex mu;
  // Guarded by mu.
  std::unique_ptr<Runtime> srv;
  std::shared_ptr<WsSession> ws;
  std::string wsPeer;
  std::string url;
  std::string token;
  bool running = false;
  std::string message;
  std::filesystem::path certPath, keyPath;
  bool closed = false;
  OnEvent onEvent;

  void accept(Runtime& rt);
  void servingFailed(const std::string& cause);
  void tellPhone(std::string word);
};

namespace {

http::response<http::string_body> makeResponse(const http::request<http::string_body>& req, http::status status,
                                               std::string_view type, std::string_view body) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, beast::string_view(type.data(), type.size()));
  res.body() = std::string(body);
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  return res;
}

}  // namespace

// One phone connection, from the upgrade to its end.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(PhoneMicServer::Impl& owner, TlsStream&& stream, std::string remote, ConnectionTable::Slot place)
      : server(owner),
        ws(std::move(stream)),
        peer(std::move(remote)),
        slot(std::move(place)),
        readDeadline(ws.get_executor()),
        pingTimer(ws.get_executor()),
        pingWriteDeadline(ws.get_executor()) {}

  // The upgrade answer is made from `req` before this returns: it need not outlive the call.
  void start(const http::request<http::string_body>& req) {
    slot.onDrop([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->closeSocket();
    });
    // No compression, no subprotocol, no Origin check: the token is the access check.
    ws.read_message_max(kPhoneMicMaxMessage);
    ws.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) {
        log::trace("手机麦克风 WebSocket 握手失败: {}", ec.message());
        return;
      }
      self->connected();
    });
  }

  // Sends a notice; `sent` runs when it left or can no longer leave. Run on the serving thread.
  void tell(std::string word, std::function<void()> sent = {}) {
    if (ended) {
      if (sent) sent();
      return;
    }
    outbox.push_back({std::move(word), std::move(sent)});
    if (outbox.size() == 1) writeNotice();
  }

  auto executor() { return ws.get_executor(); }

  // Ends the connection; the pending read then fails and ends the session.
  void closeSocket() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  }

 private:
  void connected() {
    std::shared_ptr<WsSession> previous;
    PhoneMicServer::OnEvent onEvent;
    {
      std::lock_guard lock(server.mu);
      if (server.closed) {
        closeSocket();
        return;
      }
      previous = std::exchange(server.ws, shared_from_this());
      server.wsPeer = peer;
      onEvent = server.onEvent;
    }
    if (previous) previous->closeSocket();
    // From here the pings and pongs keep watch instead of the upgrade's deadline.
    beast::get_lowest_layer(ws).expires_never();
    log::trace("手机麦克风已连接: {}", peer);
    if (onEvent) onEvent(true, peer);

    armReadDeadline();
    // Only pongs prove that the phone is still there; data does not move the deadline.
    ws.control_callback([weak = weak_from_this()](websocket::frame_type kind, beast::string_view) {
      if (auto self = weak.lock(); self && kind == websocket::frame_type::pong) self->armReadDeadline();
    });
    schedulePing();
    read();
    tell(server.src->Listening() ? "listening" : "idle");
  }

  // One write at a time; the pings go between the notices.
  void writeNotice() {
    ws.text(true);
    ws.async_write(net::buffer(outbox.front().word), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      auto& box = self->outbox;
      if (box.front().sent) box.front().sent();
      box.pop_front();
      if (ec) {
        for (Notice& left : box) {
          if (left.sent) left.sent();
        }
        box.clear();
        return;
      }
      if (!box.empty()) self->writeNotice();
    });
  }

  void armReadDeadline() {
    readDeadline.expires_after(server.options.timings.read);
    readDeadline.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (auto self = weak.lock(); self && !ec) self->closeSocket();
    });
  }

  void schedulePing() {
    pingTimer.expires_after(server.options.timings.ping);
    pingTimer.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec && !self->ended) self->ping();
    });
  }

  // A ping that cannot be written in time stops the pinger; the read deadline
  // then ends the connection.
  void ping() {
    pingWriteDeadline.expires_after(server.options.timings.pingWrite);
    pingWriteDeadline.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->pingStopped = true;
    });
    ws.async_ping({}, [self = shared_from_this()](beast::error_code ec) {
      self->pingWriteDeadline.cancel();
      if (ec || self->pingStopped || self->ended) {
        self->pingStopped = true;
        return;
      }
      self->schedulePing();
    });
  }

  void read() {
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) {
        self->end();
        return;
      }
      if (self->ws.got_binary()) {
        const auto data = self->buffer.cdata();
        self->server.src->Feed({static_cast<const std::uint8_t*>(data.data()), data.size()});
      }
      self->buffer.consume(n);
      self->read();
    });
  }

  void end() {
    ended = true;
    pingTimer.cancel();
    readDeadline.cancel();
    pingWriteDeadline.cancel();
    PhoneMicServer::OnEvent onEvent;
    {
      std::lock_guard lock(server.mu);
      if (server.ws.get() == this) {
        server.ws.reset();
        server.wsPeer.clear();
      }
      if (!server.closed) onEvent = server.onEvent;
    }
    closeSocket();
    log::trace("手机麦克风连接断开: {}", peer);
    if (onEvent) onEvent(false, peer);
  }

  PhoneMicServer::Impl& server;
  websocket::stream<TlsStream> ws;
  const std::string peer;
  ConnectionTable::Slot slot;
  beast::flat_buffer buffer;
  net::steady_timer readDeadline;
  net::steady_timer pingTimer;
  net::steady_timer pingWriteDeadline;
  bool ended = false;
  bool pingStopped = false;
  struct Notice {
    std::string word;
    std::function<void()> sent;
  };
  std::deque<Notice> outbox;
};

namespace {

// One TLS connection: its HTTP requests in turn, until one of them becomes a WebSocket.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(PhoneMicServer::Impl& owner, tcp::socket socket, ssl::context& tls, std::string remote)
      : server(owner), stream(std::move(socket), tls), peer(std::move(remote)) {}

  void start(ConnectionTable::Slot place) {
    slot = std::move(place);
    slot.onDrop([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->closeSocket();
    });
    beast::get_lowest_layer(stream).expires_after(server.options.timings.handshake);
    stream.async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->read();
    });
  }

 private:
  void closeSocket() {
    beast::error_code ignored;
    beast::get_lowest_layer(stream).socket().close(ignored);
  }

  void read() {
    req = {};
    slot.setBusy(false);
    beast::get_lowest_layer(stream).expires_after(server.options.timings.request);
    http::async_read(stream, buffer, req, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->closeSocket();
        return;
      }
      self->slot.setBusy(true);
      self->route();
    });
  }

  void route() {
    const auto raw = req.target();
    const RequestTarget target = splitTarget(std::string_view(raw.data(), raw.size()));
    const PhoneMicAssets& assets = server.options.assets;
    if (target.path == "/") {
      serveAsset(assets.page, "text/html; charset=utf-8");
    } else if (target.path == "/mic-worklet.js") {
      serveAsset(assets.worklet, "text/javascript; charset=utf-8");
    } else if (target.path == "/ws") {
      handleWS(target);
    } else {
      respond(http::status::not_found, "404 page not found");
    }
  }

  void serveAsset(std::string_view body, std::string_view type) {
    if (body.empty()) {
      respond(http::status::internal_server_error, "asset missing");
      return;
    }
    write(makeResponse(req, http::status::ok, type, body));
  }

  void respond(http::status status, std::string_view text) {
    write(makeResponse(req, status, "text/plain; charset=utf-8", text));
  }

  void handleWS(const RequestTarget& target) {
    std::string token;
    {
      std::lock_guard lock(server.mu);
      token = server.token;
    }
    if (!tokenMatches(queryValue(target.query, "token").value_or(""), token)) {
      respond(http::status::unauthorized, "unauthorized");
      return;
    }
    // The page asks this way whether its token still holds after its socket closed.
    if (!websocket::is_upgrade(req)) {
      respond(http::status::upgrade_required, "upgrade required");
      return;
    }
    slot.authenticate();
    beast::get_lowest_layer(stream).expires_after(server.options.timings.handshake);
    // The rest of the buffer would belong to the WebSocket; a phone sends
    // nothing before the upgrade answer, so there is nothing to carry over.
    std::make_shared<WsSession>(server, std::move(stream), peer, std::move(slot))->start(req);
  }

  void write(http::response<http::string_body> response) {
    auto res = std::make_shared<http::response<http::string_body>>(std::move(response));
    // A client that never reads its answer is no better than one that never asks.
    beast::get_lowest_layer(stream).expires_after(server.options.timings.request);
    http::async_write(stream, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (!ec && res->keep_alive()) {
        self->read();
        return;
      }
      self->closeSocket();
    });
  }

  PhoneMicServer::Impl& server;
  TlsStream stream;
  const std::string peer;
  ConnectionTable::Slot slot;
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
};

std::string peerOf(const tcp::socket& socket) {
  beast::error_code ec;
  const auto ep = socket.remote_endpoint(ec);
  if (ec) return {};
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

// Listens on the first free port of the range; the error is the last port's.
Result<std::uint16_t> listenOnFirstFree(tcp::acceptor& acceptor, std::uint16_t firstPort) {
  std::string lastError;
  for (int i = 0; i < kPhoneMicPortCount; ++i) {
    const auto port = static_cast<std::uint16_t>(firstPort + i);
    beast::error_code ec;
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
  beast::error_code ignored;
  acceptor.close(ignored);
  return fail(lastError);
}

Status loadCertificate(ssl::context& tls, const std::filesystem::path& certPath, const std::filesystem::path& keyPath) {
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  beast::error_code ec;
  tls.use_certificate_chain_file(certPath.string(), ec);
  if (!ec) tls.use_private_key_file(keyPath.string(), ssl::context::pem, ec);
  if (ec) return failf("{}: {}", certPath.string(), ec.message());
  return {};
}

}  // namespace

void PhoneMicServer::Impl::accept(Runtime& rt) {
  rt.acceptor.async_accept([this, &rt](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      if (!rt.acceptBackoff.retryLater(ec, [this, &rt] { accept(rt); })) servingFailed(ec.message());
      return;
    }
    rt.acceptBackoff.reset();
    // Replies and small frames go out at once rather than wait to be joined
    // with the next ones (on Windows that wait cost 40 ms per request).
    beast::error_code noDelayEc;
    socket.set_option(tcp::no_delay(true), noDelayEc);
    std::string peer = peerOf(socket);
    auto session = std::make_shared<HttpSession>(*this, std::move(socket), rt.tls, std::move(peer));
    // Without a place (every connection held showed the token) the session goes at once, closing its socket.
    if (ConnectionTable::Slot place = rt.connections.admit({})) session->start(std::move(place));
    accept(rt);
  });
}

void PhoneMicServer::Impl::servingFailed(const std::string& cause) {
  log::trace("手机麦克风服务异常退出: {}", cause);
  std::lock_guard lock(mu);
  running = false;
  message = fmt::format("服务异常退出: {}", cause);
}

void PhoneMicServer::Impl::tellPhone(std::string word) {
  std::lock_guard lock(mu);
  if (ws)
    net::post(ws->executor(), [session = ws, word = std::move(word)]() mutable { session->tell(std::move(word)); });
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
  s.accept(r);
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
  std::shared_ptr<WsSession> dropped;
  {
    std::lock_guard lock(s.mu);
    // Also after the serving thread failed: its phone connection and thread still need ending.
    if (!s.srv) return;
    s.running = false;
    s.closed = true;
    rt = std::move(s.srv);
    dropped = std::move(s.ws);
    s.wsPeer.clear();
  }
  // The phone lets its microphone go when it hears this; a phone that is gone
  // does not hold up the program's end for long.
  if (dropped) {
    auto told = std::make_shared<std::promise<void>>();
    std::future<void> done = told->get_future();
    net::post(rt->ioc, [dropped, told] { dropped->tell("closing", [told] { told->set_value(); }); });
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
  return {impl->running, impl->ws != nullptr, impl->url, impl->wsPeer, impl->message};
}

}  // namespace quorvel
