#pragma once
// A phone as the server sees one, for tests: HTTPS requests and a WebSocket
// client over TLS, always to 127.0.0.1, with the certificate not checked.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing {

struct HttpReply {
  int status = 0;
  std::string contentType;
  std::string body;
};

// One GET of `target` over a fresh TLS connection; status 0 when the exchange failed.
HttpReply httpsGet(std::uint16_t port, std::string_view target);

class PhoneClient {
 public:
  // Connects and upgrades to a WebSocket at `target`; null when that failed.
  static std::unique_ptr<PhoneClient> connect(std::uint16_t port, std::string_view target);
  ~PhoneClient();

  // Each returns false when the connection is gone.
  bool sendBinary(std::span<const std::uint8_t> bytes);
  bool sendText(std::string_view text);
  bool sendBinary(std::size_t size, std::uint8_t fill);

  // Starts reading in the background: pings get their pongs, and the end of
  // the connection is noticed. Without it the client never answers a ping.
  void answerPings();
  // True when the connection ended within `timeout` (needs answerPings).
  bool waitClosed(std::chrono::milliseconds timeout);
  // Waits until `count` text messages came from the server (needs answerPings),
  // and returns all that came.
  std::vector<std::string> waitForTexts(std::size_t count, std::chrono::milliseconds timeout);

  // Our side of the connection as the server names it: "127.0.0.1:<port>".
  std::string localAddress() const;

  struct Impl;
  explicit PhoneClient(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl;
};

}  // namespace quorvel::testing
