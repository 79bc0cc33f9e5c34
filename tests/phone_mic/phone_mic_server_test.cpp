/*
 * Runs a real phone microphone server on the loopback address and checks it from outside, through
 * HTTPS replies, WebSocket phones, raw sockets and the events it reports, and from inside, through
 * its info and audio source. The fixture's start() brings up the server and takes the port and
 * token from its URL, which connectPhone() then uses. Events pass from the server's thread through
 * a locked log to the test, so tests wait for them with time limits. Blocked ports and clients
 * that stall supply failure cases.
 */
#include "phone_mic/phone_mic.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <regex>
#include <thread>

#include "phone_client.h"
#include "phone_mic/phone_mic_cert.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {
using namespace std::chrono_literals;
using testing::HttpReply;
using testing::PhoneClient;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// A socket listening on 0.0.0.0:port, so that the server cannot take that port.
class PortBlocker {
 public:
  explicit PortBlocker(std::uint16_t port) : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  }
  ~PortBlocker() { ::close(fd); }
  int fd;
  bool ok = false;
};

// The first of ten ports that are free now.
std::uint16_t freePortRange() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Binding to port 0 lets the system pick a free port, which becomes the candidate start. If
    // one of its neighbours is taken, another attempt begins with a new candidate.
    PortBlocker probe(0);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(probe.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::uint16_t first = ntohs(addr.sin_port);
    // Keeps first + 9 within 16 bits: 65525 passes and gives 65534 as the last port, 65526 is
    // skipped.
    if (first > 65535 - 10) continue;
    ::close(probe.fd);
    // The port must be free again before the loop below binds it. With -1 here, the destructor
    // does not close a descriptor number that a later socket has been given.
    probe.fd = -1;
    bool allFree = true;
    // Each blocker is a temporary that gives its port back at once, so the range is only found
    // free, not reserved.
    for (int i = 0; i < 10 && allFree; ++i) allFree = PortBlocker(static_cast<std::uint16_t>(first + i)).ok;
    if (allFree) return first;
  }
  throw std::runtime_error("no free port range");
}

// A client that connects to 127.0.0.1:port and then misbehaves, speaking TLS
// (OpenSSL directly) only as far as it is told.
class Stranger {
 public:
  explicit Stranger(std::uint16_t port) : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Stranger() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
    ::close(fd);
  }
  bool sendRaw(std::string_view bytes) {
    // Without MSG_NOSIGNAL, sending on a connection the server has ended could raise SIGPIPE and
    // kill the test program.
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  bool handshake() {
    ctx = SSL_CTX_new(TLS_client_method());
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    return SSL_connect(ssl) == 1;
  }
  bool sendTls(std::string_view bytes) { return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0; }
  // Reads until the server ends the connection (true) or `wait` passes without that.
  bool endedByServer(std::chrono::milliseconds wait) {
    // Splits the wait into whole seconds and the rest in microseconds: 1500 ms becomes 1 s and
    // 500000 us. The limit holds for each read, not for their sum, so incoming data starts it
    // afresh.
    const timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    for (;;) {
      // An orderly close returns 0 without setting errno, so a leftover EAGAIN from an earlier
      // call would look like a timeout.
      errno = 0;
      const long n = ssl ? SSL_read(ssl, buf, sizeof buf) : ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) continue;
      return errno != EAGAIN && errno != EWOULDBLOCK;
    }
  }
  // True when the connection is open and has nothing to read now.
  bool stillOpen() {
    char c;
    // A closed connection gives 0 and unread data gives a positive count; an open one with nothing
    // to read fails with EAGAIN. MSG_PEEK leaves the data in place.
    return ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  int fd;
  bool connected = false;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
};

struct Event {
  bool connected;
  std::string peer;
  bool operator==(const Event&) const = default;
};

class EventLog {
 public:
  void add(bool connected, const std::string& peer) {
    std::lock_guard lock(mu);
    events.push_back({connected, peer});
    cv.notify_all();
  }
  // Waits until `count` events arrived, and returns all of them.
  std::vector<Event> waitFor(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mu);
    // Running out of time is no error here: the shorter list comes back. Tests use that to show
    // that nothing more happened, by waiting for one event more than they expect.
    cv.wait_for(lock, timeout, [&] { return events.size() >= count; });
    return events;
  }

 private:
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Event> events;
};

class PhoneMicServerTest : public ::testing::Test {
 protected:
  void start(PhoneMicServerOptions options = {}) {
    options.lanIPs = [] { return std::vector<std::string>{"127.0.0.1"}; };
    options.firstPort = firstPort;
    server = std::make_unique<PhoneMicServer>(std::move(options));
    server->SetOnEvent([this](bool connected, const std::string& peer) { events.add(connected, peer); });
    ASSERT_TRUE(server->Start(dir.path()));
    const std::string url = server->Info().url;
    // The last colon stands before the port, and stoi stops at the slash: ":40000/?token=ab" gives
    // 40000, and skipping the six characters of "token=" gives ab.
    port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    token = url.substr(url.find("token=") + 6);
  }

  std::unique_ptr<PhoneClient> connectPhone() { return PhoneClient::connect(port, "/ws?token=" + token); }

  // Reads the source until `n` bytes came or a while passed.
  std::vector<std::uint8_t> receive(std::size_t n) {
    std::vector<std::uint8_t> got;
    // At most 500 rounds with 10 ms pauses, about 5 s when nothing comes. Each round asks only for
    // the bytes still missing, so anything extra stays in the source for a later Read to show.
    for (int i = 0; i < 500 && got.size() < n; ++i) {
      const auto chunk = server->Source()->Read(n - got.size());
      if (chunk.empty()) std::this_thread::sleep_for(10ms);
      got.insert(got.end(), chunk.begin(), chunk.end());
    }
    return got;
  }

  TempDir dir;
  std::uint16_t firstPort = freePortRange();
  // Before the server: its serving thread may still report a phone leaving
  // until the server is gone, so the log must outlive it.
  EventLog events;
  std::unique_ptr<PhoneMicServer> server;
  std::uint16_t port = 0;
  std::string token;
};

std::string fileText(const char* name) { return readText(std::filesystem::path(PHONEMIC_DIR) / name); }

TEST_F(PhoneMicServerTest, RoutesServeThePageFilesUnchangedAndRefuseTheRest) {
  start();
  std::string upper = token;
  std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  // The uppercase case proves something only if the token has a letter; one of digits alone would
  // come out unchanged and be the right token.
  ASSERT_NE(upper, token);
  struct Case {
    std::string target;
    int status;
    std::string type;
    std::string body;
  };
  // The 401 rows try a token that is absent, empty, in the wrong case and one character too long,
  // so a match that ignores case or checks just a prefix would fail here.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", fileText("index.html")},
      {"/?token=" + token, 200, "text/html; charset=utf-8", fileText("index.html")},
      {"/mic-worklet.js", 200, "text/javascript; charset=utf-8", fileText("mic-worklet.js")},
      {"/index.html", 404, "text/plain; charset=utf-8", "404 page not found"},
      {"/ws/", 404, "text/plain; charset=utf-8", "404 page not found"},
      {"/ws", 401, "text/plain; charset=utf-8", "unauthorized"},
      {"/ws?token=", 401, "text/plain; charset=utf-8", "unauthorized"},
      {"/ws?token=" + upper, 401, "text/plain; charset=utf-8", "unauthorized"},
      {"/ws?token=" + token + "0", 401, "text/plain; charset=utf-8", "unauthorized"},
  };
  for (const auto& c : cases) {
    const HttpReply reply = testing::httpsGet(port, c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.contentType, c.type) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
  // Right token but no upgrade (how the page asks whether its token still holds): nothing changes.
  const HttpReply plain = testing::httpsGet(port, "/ws?token=" + token);
  EXPECT_EQ(std::pair(plain.status, plain.body), std::pair(426, std::string("upgrade required")));
  EXPECT_FALSE(server->Info().connected);
}

TEST_F(PhoneMicServerTest, MissingPageFileGives500) {
  PhoneMicServerOptions options;
  options.assets.page = {};
  start(options);
  const HttpReply reply = testing::httpsGet(port, "/");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "asset missing");
}

TEST_F(PhoneMicServerTest, WebSocketWithoutTheTokenIsRefused) {
  start();
  for (const std::string& target : std::vector<std::string>{"/ws", "/ws?token=0000000000000000", "/ws?x=" + token}) {
    EXPECT_EQ(PhoneClient::connect(port, target), nullptr) << target;
  }
  EXPECT_EQ(events.waitFor(1, 100ms).size(), 0u);
  EXPECT_FALSE(server->Info().connected);
}

TEST_F(PhoneMicServerTest, BinaryMessagesReachTheSourceInOrderAndTextIsIgnored) {
  start();
  auto phone = connectPhone();
  ASSERT_TRUE(phone);
  EXPECT_EQ(events.waitFor(1), (std::vector<Event>{{true, phone->localAddress()}}));
  const PhoneMicServerInfo info = server->Info();
  EXPECT_TRUE(info.running);
  EXPECT_TRUE(info.connected);
  EXPECT_EQ(info.peer, phone->localAddress());

  std::vector<std::uint8_t> sent;
  for (int i = 0; i < 20; ++i) {
    std::vector<std::uint8_t> message(3200);
    // The byte wraps at 256, so i = 2 and j = 250 give 264, stored as 8. Messages start at 0, 7,
    // 14 and so on up to 133, all different, so swapped messages would be noticed.
    for (std::size_t j = 0; j < message.size(); ++j) message[j] = static_cast<std::uint8_t>(i * 7 + j);
    ASSERT_TRUE(phone->sendBinary(message));
    ASSERT_TRUE(phone->sendText("ignored text"));
    sent.insert(sent.end(), message.begin(), message.end());
  }
  // The largest message allowed still arrives whole.
  ASSERT_TRUE(phone->sendBinary(kPhoneMicMaxMessage, 9));
  sent.insert(sent.end(), kPhoneMicMaxMessage, 9);
  EXPECT_EQ(receive(sent.size()), sent);
  std::this_thread::sleep_for(50ms);
  // receive() stopped at the expected length, so surplus bytes behind the last message would still
  // be waiting here.
  EXPECT_TRUE(server->Source()->Read(1).empty());
  EXPECT_TRUE(server->Info().connected);
}

TEST_F(PhoneMicServerTest, MessageOverTheLimitEndsTheConnection) {
  start();
  auto phone = connectPhone();
  ASSERT_TRUE(phone);
  phone->answerPings();
  // The result is not checked because the server may end the connection while this write is still
  // going on.
  phone->sendBinary(kPhoneMicMaxMessage + 1, 1);
  EXPECT_TRUE(phone->waitClosed(5s));
  EXPECT_EQ(events.waitFor(2), (std::vector<Event>{{true, phone->localAddress()}, {false, phone->localAddress()}}));
  EXPECT_FALSE(server->Info().connected);
  EXPECT_TRUE(server->Source()->Read(10).empty());
}

TEST_F(PhoneMicServerTest, NewerPhoneReplacesTheOlderWhichIsReportedWithItsOwnAddress) {
  start();
  auto first = connectPhone();
  ASSERT_TRUE(first);
  first->answerPings();
  // The first phone must be reported before the second connects, or the order of the events below
  // would not be fixed.
  ASSERT_EQ(events.waitFor(1).size(), 1u);
  auto second = connectPhone();
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->waitClosed(5s));
  // The newcomer is reported before the older one's end, and that later end must not clear the
  // state, which by then belongs to the second phone.
  EXPECT_EQ(events.waitFor(3),
            (std::vector<Event>{
                {true, first->localAddress()}, {true, second->localAddress()}, {false, first->localAddress()}}));
  const PhoneMicServerInfo info = server->Info();
  EXPECT_TRUE(info.connected);
  EXPECT_EQ(info.peer, second->localAddress());
  ASSERT_TRUE(second->sendBinary(3200, 5));
  EXPECT_EQ(receive(3200), std::vector<std::uint8_t>(3200, 5));
}

TEST_F(PhoneMicServerTest, CloseDropsThePhoneWithoutReportingIt) {
  start();
  auto phone = connectPhone();
  ASSERT_TRUE(phone);
  phone->answerPings();
  ASSERT_EQ(events.waitFor(1).size(), 1u);
  server->Close();
  EXPECT_TRUE(phone->waitClosed(5s));
  EXPECT_EQ(events.waitFor(2, 300ms).size(), 1u);
  const PhoneMicServerInfo info = server->Info();
  EXPECT_FALSE(info.running);
  EXPECT_FALSE(info.connected);
  EXPECT_EQ(info.peer, "");
  // Status 0 means that no exchange took place: the port no longer serves.
  EXPECT_EQ(testing::httpsGet(port, "/").status, 0);
  server->Close();
}

// The phone sends audio only while a capture run reads it, and lets its
// microphone go when the program ends: it learns both from these notices.
TEST_F(PhoneMicServerTest, ThePhoneHearsWhetherARunListensAndThatTheProgramEnds) {
  start();
  using Texts = std::vector<std::string>;
  auto early = connectPhone();
  ASSERT_TRUE(early);
  early->answerPings();
  // Waiting for the first notice before the run starts fixes the sequence; a phone joining during
  // a run is greeted with "listening" instead.
  EXPECT_EQ(early->waitForTexts(1, 5s), Texts{"idle"});

  ASSERT_TRUE(server->Source()->Start());
  server->Source()->Stop();
  ASSERT_TRUE(server->Source()->Start());
  EXPECT_EQ(early->waitForTexts(4, 5s), (Texts{"idle", "listening", "idle", "listening"}));

  // A phone that comes during a run hears at once that it is listened to.
  auto late = connectPhone();
  ASSERT_TRUE(late);
  late->answerPings();
  EXPECT_EQ(late->waitForTexts(1, 5s), Texts{"listening"});
  server->Close();
  // The notice has to arrive before the connection ends, since the client's read loop stops there
  // and could not collect it afterwards.
  EXPECT_EQ(late->waitForTexts(2, 5s), (Texts{"listening", "closing"}));
  EXPECT_TRUE(late->waitClosed(5s));
}

TEST_F(PhoneMicServerTest, ASourceThatOutlivesItsServerStillStartsAndStops) {
  start();
  const std::shared_ptr<PhoneMicSource> source = server->Source();
  // With the server gone, the source must start and stop without it.
  server.reset();
  EXPECT_TRUE(source->Start());
  EXPECT_TRUE(source->Listening());
  source->Stop();
  EXPECT_FALSE(source->Listening());
}

TEST_F(PhoneMicServerTest, OnlyPongsKeepAConnectionAlive) {
  PhoneMicServerOptions options;
  options.timings = {.ping = 50ms, .pingWrite = 50ms, .read = 400ms};
  start(options);

  // Data without pongs does not count.
  auto silent = connectPhone();
  ASSERT_TRUE(silent);
  const auto connectedAt = std::chrono::steady_clock::now();
  // answerPings is not called on this phone, so Beast has no read in progress from which to answer
  // pings. waitFor doubles as the pause between sends, so data goes out about every 50 ms until
  // the drop is reported or 3 s pass.
  while (events.waitFor(2, 50ms).size() < 2 && std::chrono::steady_clock::now() - connectedAt < 3s) {
    silent->sendBinary(320, 1);
  }
  const auto droppedAfter = std::chrono::steady_clock::now() - connectedAt;
  ASSERT_EQ(events.waitFor(2).size(), 2u);
  // The clock started after connect had returned, when the server's 400 ms could already be
  // running, so 50 ms of slack are allowed.
  EXPECT_GE(droppedAfter, 350ms);
  EXPECT_FALSE(server->Info().connected);

  // A phone that answers stays for several deadlines.
  auto answering = connectPhone();
  ASSERT_TRUE(answering);
  answering->answerPings();
  // Three times the read deadline of 400 ms.
  std::this_thread::sleep_for(1200ms);
  // Two events belong to the silent phone and one to this one; a drop would add a fourth.
  EXPECT_EQ(events.waitFor(3).size(), 3u);
  EXPECT_TRUE(server->Info().connected);
  EXPECT_FALSE(answering->waitClosed(0ms));
}

// Nobody keeps a connection by going quiet before the token: not before the TLS
// handshake, not half-way through it, not before or in the middle of a request,
// not after an answer. The phone that showed the token stays.
TEST_F(PhoneMicServerTest, ConnectionsThatGoQuietBeforeTheTokenAreEnded) {
  PhoneMicServerOptions options;
  options.timings.handshake = 300ms;
  options.timings.request = 300ms;
  start(options);
  auto phone = connectPhone();
  ASSERT_TRUE(phone);
  phone->answerPings();

  struct Case {
    const char* what;
    std::function<bool(Stranger&)> act;
  };
  const Case cases[] = {
      {"no TLS handshake", [](Stranger&) { return true; }},
      {"half a ClientHello", [](Stranger& s) { return s.sendRaw(std::string_view("\x16\x03\x01\x02\x00\x01", 6)); }},
      {"TLS but no request", [](Stranger& s) { return s.handshake(); }},
      {"half a request", [](Stranger& s) { return s.handshake() && s.sendTls("GET / HTTP/1.1\r\nHost: x\r\n"); }},
      {"quiet after an answer",
       [](Stranger& s) {
         // HTTP/1.1 keeps a connection open after an answer unless told otherwise, so the server
         // is left waiting for a second request.
         if (!s.handshake() || !s.sendTls("GET /mic-worklet.js HTTP/1.1\r\nHost: x\r\n\r\n")) return false;
         char buf[256];
         return SSL_read(s.ssl, buf, sizeof buf) > 0;  // the answer begins; the connection stays open for more
       }},
  };
  std::vector<std::unique_ptr<Stranger>> strangers;
  for (const auto& c : cases) {
    strangers.push_back(std::make_unique<Stranger>(port));
    ASSERT_TRUE(strangers.back()->connected) << c.what;
    ASSERT_TRUE(c.act(*strangers.back())) << c.what;
  }
  // The strangers were all opened before the first wait, so their limits run side by side. The 10
  // s leave ample room over the 300 ms.
  for (std::size_t i = 0; i < strangers.size(); ++i) {
    EXPECT_TRUE(strangers[i]->endedByServer(10s)) << cases[i].what;
  }

  EXPECT_FALSE(phone->waitClosed(0ms));
  EXPECT_TRUE(server->Info().connected);
  ASSERT_TRUE(phone->sendBinary(3200, 3));
  EXPECT_EQ(receive(3200), std::vector<std::uint8_t>(3200, 3));
}

// At the cap each newcomer ends the oldest connection that has not shown the
// token, so a flood of them shuts out neither the phone nor a newcomer.
TEST_F(PhoneMicServerTest, AtTheConnectionCapTheOldestStrangerMakesRoom) {
  PhoneMicServerOptions options;
  options.maxConnections = 8;
  start(options);
  auto phone = connectPhone();
  ASSERT_TRUE(phone);
  phone->answerPings();
  // The phone must have shown its token before the flood, or it could itself count as the oldest
  // stranger.
  ASSERT_EQ(events.waitFor(1).size(), 1u);

  std::vector<std::unique_ptr<Stranger>> strangers;
  for (int i = 0; i < 20; ++i) {
    strangers.push_back(std::make_unique<Stranger>(port));
    // A connect succeeds once the kernel has queued it, perhaps before the server accepts it, so
    // this does not yet show that any drop has happened.
    ASSERT_TRUE(strangers.back()->connected);
  }
  // Accepted after every stranger (the queue is served in order), so the drops are done when it is answered.
  EXPECT_EQ(testing::httpsGet(port, "/").status, 200);

  // Seven places besides the phone: 20 strangers and the newcomer leave the last six strangers.
  std::vector<bool> ended, expected;
  for (std::size_t i = 0; i < strangers.size(); ++i) {
    // 21 newcomers for 7 places push out 21 - 7 = 14, the oldest first. Those drops may take a
    // moment to arrive, hence the wait; the other six are checked without waiting.
    ended.push_back(i < 14 ? strangers[i]->endedByServer(10s) : !strangers[i]->stillOpen());
    expected.push_back(i < 14);
  }
  EXPECT_EQ(ended, expected);
  EXPECT_TRUE(server->Info().connected);
  ASSERT_TRUE(phone->sendBinary(3200, 4));
  EXPECT_EQ(receive(3200), std::vector<std::uint8_t>(3200, 4));
}

TEST_F(PhoneMicServerTest, AStoredPairThatWillNotLoadIsMadeAnew) {
  ASSERT_TRUE(ensurePhoneMicCert(dir / "phone_mic.crt", dir / "phone_mic.key", {"127.0.0.1"}));
  TempDir other;
  ASSERT_TRUE(ensurePhoneMicCert(other / "phone_mic.crt", other / "phone_mic.key", {"127.0.0.1"}));
  // Each file is still well formed alone, but the certificate now belongs to a different key,
  // which shows only when the two are put together.
  writeText(dir / "phone_mic.key", readText(other / "phone_mic.key"));  // "key values mismatch"
  start();
  EXPECT_EQ(testing::httpsGet(port, "/").status, 200);
}

TEST_F(PhoneMicServerTest, StartTakesTheNextPortWhenTheFirstIsTakenAndKeepsRunning) {
  PortBlocker blocker(firstPort);
  ASSERT_TRUE(blocker.ok);
  start();
  const PhoneMicServerInfo info = server->Info();
  // With firstPort 40000 the URL must carry port 40001. fmt turns the doubled braces into {32}, so
  // the token must be exactly 32 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(
      info.url, std::regex(fmt::format("https://127\\.0\\.0\\.1:{}/\\?token=[0-9a-f]{{32}}", firstPort + 1))))
      << info.url;
  EXPECT_EQ(info.message, "");
  // Starting again while running changes nothing; after Close a start makes a new token.
  ASSERT_TRUE(server->Start(dir.path()));
  EXPECT_EQ(server->Info().url, info.url);
  server->Close();
  ASSERT_TRUE(server->Start(dir.path()));
  EXPECT_TRUE(server->Info().running);
  EXPECT_NE(server->Info().url, info.url);
}

TEST_F(PhoneMicServerTest, FailedStartsSayWhy) {
  writeText(dir / "file", "x");
  std::vector<std::unique_ptr<PortBlocker>> blockers;
  blockers.reserve(kPhoneMicPortCount);
  // With the ports taken in every case, the first two messages also show that the address and the
  // certificate are dealt with before listening is tried.
  for (int i = 0; i < kPhoneMicPortCount; ++i) {
    blockers.push_back(std::make_unique<PortBlocker>(static_cast<std::uint16_t>(firstPort + i)));
  }
  struct Case {
    std::vector<std::string> ips;
    std::filesystem::path folder;
    std::string messageStart;
  };
  // The listen error names the last port of the range, firstPort + 9, not the first. The plain
  // file given as a folder makes the certificate step fail.
  const Case cases[] = {
      {{}, dir.path(), std::string(kNoLANIPMessage)},
      {{"127.0.0.1"}, dir / "file", "准备 TLS 证书失败: "},
      {{"127.0.0.1"}, dir.path(), fmt::format("监听端口失败: listen tcp 0.0.0.0:{}: ", firstPort + 9)},
  };
  for (const auto& c : cases) {
    PhoneMicServerOptions options;
    options.lanIPs = [&] { return c.ips; };
    options.firstPort = firstPort;
    PhoneMicServer failing(options);
    const Status st = failing.Start(c.folder);
    ASSERT_FALSE(st) << c.messageStart;
    const PhoneMicServerInfo info = failing.Info();
    EXPECT_TRUE(info.message.starts_with(c.messageStart)) << info.message;
    // Start's error and the message kept in Info() must agree, so a caller may use either.
    EXPECT_EQ(st.error().message(), info.message);
    EXPECT_FALSE(info.running);
    EXPECT_EQ(info.url, "");
  }
}

}  // namespace
}  // namespace quorvel
