#pragma once
// What the program's two servers (the browser mode's page over plain HTTP on
// loopback, the phone microphone over TLS on the local network) share about a
// connection: its HTTP requests in turn, each bounded in size and time, until
// one becomes a WebSocket; the WebSocket with its bounded outbox; and its end.
// A server brings only its routes, its access checks and what it does with
// its WebSockets. Everything here runs on the server's one I/O thread, unless
// said otherwise.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <utility>  // boost 1.74 asio needs it first under C++23

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream_base.hpp>

#include "platform/net/accept_backoff.h"
#include "utils/connection_table.h"

namespace quorvel::web {

// The parts of Boost.Beast that a server names itself.
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// What one HTTP request may take. A connection that exceeds them is closed
// without an answer, so that nobody holds one by saying nothing or too much.
struct HttpLimits {
  // Each request must arrive, and its answer leave, within this.
  std::chrono::milliseconds request{10000};
  // The TLS handshake must end within this (TLS connections only).
  std::chrono::milliseconds handshake{10000};
  std::size_t maxHeader = 8 * 1024;
  std::size_t maxBody = 1024 * 1024;
};

// What a server makes of one request.
struct Reply {
  // The request showed the token: its connection is never dropped to make room.
  bool trusted = false;
  // The connection becomes one of the server's WebSockets; `answer` is not sent.
  bool upgrade = false;
  Response answer;
};

// An answer of `type` to `req`, kept alive when the request asks so; the
// answer to a HEAD request carries no body.
Response answer(const Request& req, http::status status, std::string_view type, std::string body);

// A watch of our own over an open WebSocket: a ping every `ping`, each given
// `pingWrite` to leave, and the connection ended when no pong came for
// `silence`. Only pongs count: data does not prove that the peer still listens.
struct PongWatch {
  std::chrono::milliseconds ping;
  std::chrono::milliseconds pingWrite;
  std::chrono::milliseconds silence;
};

struct WsOptions {
  // The longest message taken; a longer one ends the connection.
  std::size_t maxMessage = 64 * 1024;
  // The WebSocket layer's own watch: the upgrade's deadline, and the end of a
  // connection that stays silent too long.
  websocket::stream_base::timeout timeouts{std::chrono::seconds(10), websocket::stream_base::none(), false};
  std::optional<PongWatch> pongWatch;
  // Bytes queued and not yet written at most: a peer that does not read what
  // it asked for would have us keep it without end, so it is cut off instead.
  std::size_t maxPendingBytes = 16u << 20;
};

// One open WebSocket as its server sees it.
class WebSocket {
 public:
  WebSocket() = default;
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;
  virtual ~WebSocket() = default;

  // Queues a text message; safe from any thread. `sent` runs once the message
  // left or can no longer leave (also when the connection has ended).
  virtual void send(std::string text, std::function<void()> sent) = 0;
  void send(std::string text) { send(std::move(text), {}); }
  // Ends the connection; the pending read then fails and the server hears of the end.
  virtual void close() = 0;
  // The peer's address and port, as "10.77.0.1:53122".
  virtual const std::string& peer() const = 0;
};

struct WsMessage {
  bool binary = false;
  std::string_view data;
};

// What a server does with its WebSockets.
struct WsEvents {
  // The upgrade succeeded; false refuses the connection, which then closes.
  std::function<bool(const std::shared_ptr<WebSocket>&)> opened;
  std::function<void(const std::shared_ptr<WebSocket>&, const WsMessage&)> received;
  // Last of an opened connection: it has closed.
  std::function<void(const std::shared_ptr<WebSocket>&)> ended;
  // The upgrade did not succeed; may be empty.
  std::function<void(const boost::system::error_code&)> upgradeFailed;
};

// One server's part, kept by the server for as long as its I/O thread runs.
struct WebService {
  HttpLimits http;
  std::function<Reply(const Request&)> route;
  WsOptions ws;
  WsEvents events;
};

// Where a server takes its connections in; all of it outlives the accepting.
struct Listener {
  boost::asio::ip::tcp::acceptor& acceptor;
  AcceptBackoff& backoff;
  // Each connection holds a place here for its life.
  ConnectionTable& connections;
  // Set for a server over TLS.
  boost::asio::ssl::context* tls = nullptr;
};

// Accepts connections until the acceptor closes, and serves each with
// `service`. Failures that pass with time are retried later; any other goes to
// `failed`, and accepting stops.
void acceptConnections(const Listener& listener, const WebService& service,
                       std::function<void(const boost::system::error_code&)> failed);

}  // namespace quorvel::web
