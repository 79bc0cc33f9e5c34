/*
 * Plays a phone against a server on the loopback address, either as one blocking HTTPS GET or as a
 * long-lived WebSocket client. Connecting and upgrading run on the caller's thread. After that a
 * background thread runs the io_context and does the socket work, which the client's calls hand to
 * it with post. Senders block until their write finishes, and the read loop passes results back
 * through a locked list of texts and a future that becomes ready when reading ends.
 */
#include "phone_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace quorvel::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Connects and shakes hands synchronously; the caller runs the context afterwards.
bool openTls(TlsStream& stream, std::uint16_t port) {
  beast::error_code ec;
  beast::get_lowest_layer(stream).socket().connect({net::ip::make_address_v4("127.0.0.1"), port}, ec);
  if (!ec) stream.handshake(ssl::stream_base::client, ec);
  return !ec;
}

ssl::context clientContext() {
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_verify_mode(ssl::verify_none);
  return ctx;
}

std::string host(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace

HttpReply httpsGet(std::uint16_t port, std::string_view target) {
  net::io_context ioc;
  ssl::context ctx = clientContext();
  TlsStream stream(ioc, ctx);
  HttpReply reply;
  if (!openTls(stream, port)) return reply;
  http::request<http::empty_body> req{http::verb::get, std::string(target), 11};
  req.set(http::field::host, host(port));
  req.keep_alive(false);
  beast::error_code ec;
  http::write(stream, req, ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  if (!ec) http::read(stream, buffer, res, ec);
  // The reply is filled only after the whole response was read, so a failure at any step leaves
  // status at 0.
  if (ec) return reply;
  reply.status = res.result_int();
  reply.contentType = std::string(res[http::field::content_type]);
  reply.body = res.body();
  return reply;
}

struct PhoneClient::Impl {
  net::io_context ioc;
  ssl::context ctx = clientContext();
  websocket::stream<TlsStream> ws{ioc, ctx};
  std::string local;
  // Keeps run() from returning while no operation is pending; without it the thread could end
  // before the first send.
  net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(ioc);
  std::thread thread;
  beast::flat_buffer readBuffer;
  std::promise<void> closedPromise;
  std::future<void> closed = closedPromise.get_future();
  std::mutex textsMu;
  std::condition_variable textsCame;
  std::vector<std::string> texts;  // guarded by textsMu

  // The socket is closed on the io thread, which makes a pending read finish with an error. With
  // the work guard gone, run() then returns and join() ends. After a failed connect no thread was
  // started, hence the joinable() check.
  ~Impl() {
    net::post(ioc, [this] {
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
    });
    work.reset();
    if (thread.joinable()) thread.join();
  }

  // Writes one message from the client's thread and waits until it is sent.
  bool write(bool binary, std::string data) {
    std::promise<bool> done;
    // Capturing locals by reference holds because this function does not return before the
    // completion handler has set the promise. The wait also keeps one caller from having two
    // writes in flight, which Beast forbids.
    net::post(ioc, [&] {
      ws.binary(binary);
      ws.async_write(net::buffer(data), [&](beast::error_code ec, std::size_t) { done.set_value(!ec); });
    });
    return done.get_future().get();
  }

  void readLoop() {
    ws.async_read(readBuffer, [this](beast::error_code ec, std::size_t n) {
      if (ec) {
        // A promise can be set only once, and Beast allows one read at a time, so answerPings must
        // start this loop no more than once per client.
        closedPromise.set_value();
        return;
      }
      if (ws.got_text()) {
        std::lock_guard lock(textsMu);
        texts.push_back(beast::buffers_to_string(readBuffer.cdata()));
        textsCame.notify_all();
      }
      // Empties the buffer; otherwise the next text would have this message in front of it.
      readBuffer.consume(n);
      readLoop();
    });
  }
};

PhoneClient::PhoneClient(std::unique_ptr<Impl> i) : impl(std::move(i)) {}
PhoneClient::~PhoneClient() = default;

std::unique_ptr<PhoneClient> PhoneClient::connect(std::uint16_t port, std::string_view target) {
  auto impl = std::make_unique<Impl>();
  if (!openTls(impl->ws.next_layer(), port)) return nullptr;
  beast::error_code ec;
  impl->ws.handshake(host(port), std::string(target), ec);
  if (ec) return nullptr;
  const auto ep = beast::get_lowest_layer(impl->ws).socket().local_endpoint();
  impl->local = ep.address().to_string() + ":" + std::to_string(ep.port());
  // Refers to the object itself, which stays put when the unique_ptr is moved into the client
  // below.
  Impl& i = *impl;
  impl->thread = std::thread([&i] { i.ioc.run(); });
  return std::make_unique<PhoneClient>(std::move(impl));
}

bool PhoneClient::sendBinary(std::span<const std::uint8_t> bytes) {
  return impl->write(true, std::string(bytes.begin(), bytes.end()));
}

bool PhoneClient::sendBinary(std::size_t size, std::uint8_t fill) {
  return impl->write(true, std::string(size, static_cast<char>(fill)));
}

bool PhoneClient::sendText(std::string_view text) { return impl->write(false, std::string(text)); }

void PhoneClient::answerPings() {
  net::post(impl->ioc, [i = impl.get()] { i->readLoop(); });
}

bool PhoneClient::waitClosed(std::chrono::milliseconds timeout) {
  return impl->closed.wait_for(timeout) == std::future_status::ready;
}

std::vector<std::string> PhoneClient::waitForTexts(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl->textsMu);
  // On timeout the list is returned as it stands, possibly shorter than count.
  impl->textsCame.wait_for(lock, timeout, [&] { return impl->texts.size() >= count; });
  return impl->texts;
}

std::string PhoneClient::localAddress() const { return impl->local; }

}  // namespace quorvel::testing
