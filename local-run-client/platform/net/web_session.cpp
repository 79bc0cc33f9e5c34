#include "platform/net/web_session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdint>
#include <deque>

#include <fmt/format.h>

// The sessions are written once for both kinds of stream; the two differ only
// in how a connection begins (a TLS handshake or nothing) and are made here
// alone, so that the servers never see the stream's type.

namespace quorvel::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// The browser mode's stream, and the phone's.
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <class Stream>
void closeSocket(Stream& stream) {
  beast::error_code ignored;
  beast::get_lowest_layer(stream).socket().close(ignored);
}

// How a connection begins before its first request: a plain one at once.
template <class Next>
void beginConnection(PlainStream& /*stream*/, const HttpLimits& /*limits*/, Next next) {
  next();
}

template <class Next>
void beginConnection(TlsStream& stream, const HttpLimits& limits, Next next) {
  beast::get_lowest_layer(stream).expires_after(limits.handshake);
  stream.async_handshake(asio::ssl::stream_base::server, [next = std::move(next)](beast::error_code ec) mutable {
    if (!ec) next();
  });
}

// One connection from its upgrade to its end.
template <class Stream>
class WsSession final : public WebSocket, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream&& stream, std::string peer, ConnectionTable::Slot slot, const WebService& service)
      : ws_(std::move(stream)),
        peer_(std::move(peer)),
        slot_(std::move(slot)),
        service_(service),
        pongWatch_(service.ws.pongWatch.value_or(PongWatch{})),
        silenceDeadline_(ws_.get_executor()),
        pingTimer_(ws_.get_executor()),
        pingWriteDeadline_(ws_.get_executor()) {}

  // The upgrade answer is made from `req` before this returns: it need not outlive the call.
  void open(const Request& req) {
    slot_.onDrop([weak = this->weak_from_this()] {
      if (auto self = weak.lock()) self->close();
    });
    // No compression, no subprotocol: the server's route did the access checks.
    ws_.read_message_max(service_.ws.maxMessage);
    ws_.set_option(service_.ws.timeouts);
    ws_.async_accept(req, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) {
        if (self->service_.events.upgradeFailed) self->service_.events.upgradeFailed(ec);
        return;
      }
      self->opened();
    });
  }

  void send(std::string text, std::function<void()> sent) override {
    // Runs at once on the I/O thread, so that what a handler sends keeps its
    // place before what other threads send later.
    asio::dispatch(ws_.get_executor(),
                   [self = this->shared_from_this(), out = Outgoing{std::move(text), std::move(sent)}]() mutable {
                     self->enqueue(std::move(out));
                   });
  }

  void close() override { closeSocket(ws_); }

  const std::string& peer() const override { return peer_; }

 private:
  struct Outgoing {
    std::string text;
    std::function<void()> sent;

    void done() const {
      if (sent) sent();
    }
  };

  void opened() {
    if (service_.events.opened && !service_.events.opened(this->shared_from_this())) {
      close();
      return;
    }
    if (service_.ws.pongWatch) watchPongs();
    read();
  }

  void enqueue(Outgoing out) {
    if (ended_ || cutOff_) {
      out.done();
      return;
    }
    if (pendingBytes_ + out.text.size() > service_.ws.maxPendingBytes) {
      // The peer reconnects when it is real. What is queued goes once the
      // write under way has ended.
      cutOff_ = true;
      out.done();
      close();
      return;
    }
    pendingBytes_ += out.text.size();
    outbox_.push_back(std::move(out));
    if (outbox_.size() == 1) writeNext();
  }

  // One write at a time; pings go between the messages.
  void writeNext() {
    ws_.text(true);
    ws_.async_write(asio::buffer(outbox_.front().text),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->written(ec); });
  }

  void written(beast::error_code ec) {
    const Outgoing out = std::move(outbox_.front());
    outbox_.pop_front();
    pendingBytes_ -= out.text.size();
    out.done();
    if (ec) {
      dropOutbox();
      return;
    }
    if (!outbox_.empty()) writeNext();
  }

  void dropOutbox() {
    for (const Outgoing& left : outbox_) left.done();
    outbox_.clear();
    pendingBytes_ = 0;
  }

  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) {
        self->end();
        return;
      }
      const auto data = self->buffer_.cdata();
      const WsMessage message{self->ws_.got_binary(), {static_cast<const char*>(data.data()), data.size()}};
      if (self->service_.events.received) self->service_.events.received(self, message);
      self->buffer_.consume(n);
      self->read();
    });
  }

  void end() {
    ended_ = true;
    pingTimer_.cancel();
    silenceDeadline_.cancel();
    pingWriteDeadline_.cancel();
    close();
    if (service_.events.ended) service_.events.ended(this->shared_from_this());
  }

  void watchPongs() {
    armSilenceDeadline();
    ws_.control_callback([weak = this->weak_from_this()](websocket::frame_type kind, beast::string_view) {
      if (auto self = weak.lock(); self && kind == websocket::frame_type::pong) self->armSilenceDeadline();
    });
    schedulePing();
  }

  void armSilenceDeadline() {
    silenceDeadline_.expires_after(pongWatch_.silence);
    silenceDeadline_.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
      if (auto self = weak.lock(); self && !ec) self->close();
    });
  }

  void schedulePing() {
    pingTimer_.expires_after(pongWatch_.ping);
    pingTimer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec && !self->ended_) self->ping();
    });
  }

  // A ping that cannot be written in time stops the pinger; the silence
  // deadline then ends the connection.
  void ping() {
    pingWriteDeadline_.expires_after(pongWatch_.pingWrite);
    pingWriteDeadline_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec) self->pingStopped_ = true;
    });
    ws_.async_ping({}, [self = this->shared_from_this()](beast::error_code ec) {
      self->pingWriteDeadline_.cancel();
      if (ec || self->pingStopped_ || self->ended_) {
        self->pingStopped_ = true;
        return;
      }
      self->schedulePing();
    });
  }

  websocket::stream<Stream> ws_;
  const std::string peer_;
  ConnectionTable::Slot slot_;
  const WebService& service_;
  // Its times, when the service sets one.
  const PongWatch pongWatch_;
  beast::flat_buffer buffer_;
  asio::steady_timer silenceDeadline_;
  asio::steady_timer pingTimer_;
  asio::steady_timer pingWriteDeadline_;
  bool ended_ = false;
  bool pingStopped_ = false;
  bool cutOff_ = false;
  std::deque<Outgoing> outbox_;
  std::size_t pendingBytes_ = 0;
};

// One connection: its HTTP requests in turn, until one of them becomes a WebSocket.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Stream&& stream, std::string peer, const WebService& service)
      : stream_(std::move(stream)), peer_(std::move(peer)), service_(service) {}

  void start(ConnectionTable::Slot slot) {
    slot_ = std::move(slot);
    slot_.onDrop([weak = this->weak_from_this()] {
      if (auto self = weak.lock()) closeSocket(self->stream_);
    });
    beginConnection(stream_, service_.http, [self = this->shared_from_this()] { self->read(); });
  }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(service_.http.maxHeader));
    parser_->body_limit(service_.http.maxBody);
    slot_.setBusy(false);
    beast::get_lowest_layer(stream_).expires_after(service_.http.request);
    http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        closeSocket(self->stream_);
        return;
      }
      self->slot_.setBusy(true);
      self->serve(self->parser_->release());
    });
  }

  void serve(const Request& req) {
    Reply reply = service_.route(req);
    if (reply.trusted) slot_.authenticate();
    if (reply.upgrade) {
      upgrade(req);
    } else {
      write(std::move(reply.answer));
    }
  }

  // The rest of the buffer would belong to the WebSocket; a client sends
  // nothing before the upgrade answer, so there is nothing to carry over.
  void upgrade(const Request& req) {
    beast::get_lowest_layer(stream_).expires_never();
    std::make_shared<WsSession<Stream>>(std::move(stream_), peer_, std::move(slot_), service_)->open(req);
  }

  void write(Response response) {
    auto res = std::make_shared<Response>(std::move(response));
    // A client that never reads its answer is no better than one that never asks.
    beast::get_lowest_layer(stream_).expires_after(service_.http.request);
    http::async_write(stream_, *res, [self = this->shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (!ec && res->keep_alive()) {
        self->read();
        return;
      }
      closeSocket(self->stream_);
    });
  }

  Stream stream_;
  const std::string peer_;
  const WebService& service_;
  ConnectionTable::Slot slot_;
  beast::flat_buffer buffer_;
  // Made anew for each request: a parser reads one message.
  std::optional<http::request_parser<http::string_body>> parser_;
};

std::string peerOf(const tcp::socket& socket) {
  beast::error_code ec;
  const auto ep = socket.remote_endpoint(ec);
  if (ec) return {};
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

template <class Stream>
void serve(Stream stream, std::string peer, ConnectionTable& connections, const WebService& service) {
  auto session = std::make_shared<HttpSession<Stream>>(std::move(stream), std::move(peer), service);
  // Without a place (every connection held showed the token) the session goes at once, closing its socket.
  if (ConnectionTable::Slot place = connections.admit({})) session->start(std::move(place));
}

class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
 public:
  AcceptLoop(const Listener& listener, const WebService& service,
             std::function<void(const boost::system::error_code&)> failed)
      : listener_(listener), service_(service), failed_(std::move(failed)) {}

  void next() {
    listener_.acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
      self->accepted(ec, std::move(socket));
    });
  }

 private:
  void accepted(beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !listener_.acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, most likely: the page or phone must still be able
      // to come back once some are free.
      if (!listener_.backoff.retryLater(ec, [self = shared_from_this()] { self->next(); })) failed_(ec);
      return;
    }
    listener_.backoff.reset();
    // Replies and small frames go out at once rather than wait to be joined
    // with the next ones (on Windows that wait cost 40 ms per request).
    beast::error_code noDelayEc;
    socket.set_option(tcp::no_delay(true), noDelayEc);
    std::string peer = peerOf(socket);
    if (listener_.tls != nullptr) {
      serve(TlsStream(std::move(socket), *listener_.tls), std::move(peer), listener_.connections, service_);
    } else {
      serve(PlainStream(std::move(socket)), std::move(peer), listener_.connections, service_);
    }
    next();
  }

  const Listener listener_;
  const WebService& service_;
  const std::function<void(const boost::system::error_code&)> failed_;
};

}  // namespace

Response answer(const Request& req, http::status status, std::string_view type, std::string body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, beast::string_view(type.data(), type.size()));
  if (req.method() != http::verb::head) res.body() = std::move(body);
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  return res;
}

void acceptConnections(const Listener& listener, const WebService& service,
                       std::function<void(const boost::system::error_code&)> failed) {
  std::make_shared<AcceptLoop>(listener, service, std::move(failed))->next();
}

}  // namespace quorvel::web
