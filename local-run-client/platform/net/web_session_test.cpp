#include "platform/net/web_session.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <thread>

namespace quorvel::web {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A service on a loopback port, served from a thread of its own; a plain
// connection here stands for both servers' streams.
class WebSessionTest : public ::testing::Test {
 protected:
  void serve() {
    acceptor.open(tcp::v4());
    acceptor.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    acceptConnections({acceptor, backoff, connections}, service, [](const boost::system::error_code&) {});
    serving = std::thread([this] { io.run(); });
  }

  ~WebSessionTest() override {
    io.stop();
    if (serving.joinable()) serving.join();
  }

  tcp::socket connect() {
    tcp::socket socket(client);
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    return socket;
  }

  // Writes `request` and returns all that came back before the server closed.
  std::string exchange(const std::string& request) {
    tcp::socket socket = connect();
    asio::write(socket, asio::buffer(request));
    std::string got;
    boost::system::error_code ec;
    while (!ec) {
      std::array<char, 4096> chunk{};
      got.append(chunk.data(), socket.read_some(asio::buffer(chunk), ec));
    }
    return got;
  }

  asio::io_context io;
  tcp::acceptor acceptor{io};
  AcceptBackoff backoff{io.get_executor()};
  ConnectionTable connections{16};
  WebService service;
  std::uint16_t port = 0;
  std::thread serving;
  asio::io_context client;
};

// Only what the route was asked counts: a request beyond a limit never reaches it.
TEST_F(WebSessionTest, RequestsBeyondTheirLimitsAreClosedUnanswered) {
  service.http.maxHeader = 1024;
  service.http.maxBody = 1024;
  // Shared, as the serving thread outlives the test's body.
  auto routed = std::make_shared<std::atomic<int>>(0);
  service.route = [routed](const Request& req) {
    ++*routed;
    return Reply{.trusted = false, .upgrade = false, .answer = answer(req, http::status::ok, "text/plain", "fine")};
  };
  serve();

  const auto request = [](std::size_t pad, std::size_t body) {
    return "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Pad: " + std::string(pad, 'p') +
           "\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n" + std::string(body, 'b');
  };
  struct Case {
    const char* what;
    std::string request;
    bool answered;
  };
  const Case cases[] = {
      {"within both limits", request(100, 900), true},
      {"a header too long", request(2000, 0), false},
      {"a body too long", request(100, 2000), false},
  };
  for (const Case& c : cases) {
    const std::string got = exchange(c.request);
    EXPECT_EQ(got.starts_with("HTTP/1.1 200 OK"), c.answered) << c.what << ": " << got;
    EXPECT_EQ(got.ends_with("fine"), c.answered) << c.what;
  }
  EXPECT_EQ(*routed, 1);
}

// Messages queued beyond the bound cut the peer off; each message's `sent`
// runs once all the same, written or not.
TEST_F(WebSessionTest, AnOutboxBeyondItsBoundCutsThePeerOffAndEveryMessageIsAccountedFor) {
  constexpr int kMessages = 20;
  constexpr std::size_t kSize = 16 * 1024;
  service.ws.maxPendingBytes = 4 * kSize;
  service.route = [](const Request& req) {
    return Reply{.trusted = true, .upgrade = websocket::is_upgrade(req), .answer = {}};
  };
  // Shared, as the serving thread outlives the test's body.
  struct Tally {
    std::atomic<int> accounted = 0;
    std::promise<void> allAccounted, ended;
  };
  auto tally = std::make_shared<Tally>();
  // Queued at once on the I/O thread, so no write can end before the bound is reached.
  service.events.opened = [tally](const std::shared_ptr<WebSocket>& peer) {
    for (int i = 0; i < kMessages; ++i) {
      peer->send(std::string(kSize, 'm'), [tally] {
        if (++tally->accounted == kMessages) tally->allAccounted.set_value();
      });
    }
    return true;
  };
  service.events.ended = [tally](const std::shared_ptr<WebSocket>&) { tally->ended.set_value(); };
  serve();

  websocket::stream<tcp::socket> peer(connect());
  peer.handshake("127.0.0.1", "/");
  ASSERT_EQ(tally->ended.get_future().wait_for(10s), std::future_status::ready);
  ASSERT_EQ(tally->allAccounted.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(tally->accounted, kMessages);

  // At most what fitted under the bound ever reaches the peer.
  int received = 0;
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  const auto readOne = [&] {
    peer.read(buffer, ec);
    return !ec;
  };
  while (readOne()) {
    ++received;
    buffer.clear();
  }
  EXPECT_LE(received, 4);
}

}  // namespace
}  // namespace quorvel::web
