#include "app/single_instance.h"

#include "platform/os/process.h"

#include <utility>  // boost 1.74 asio needs it first under C++23

#include <boost/asio.hpp>
#include <thread>

namespace quorvel {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr int kAttempts = 10;
constexpr auto kRetryWait = 500ms;
constexpr auto kConnectTimeout = 800ms;

class Listener final : public SingleInstanceListener {
 public:
  explicit Listener(std::unique_ptr<tcp::acceptor> acceptor, std::unique_ptr<asio::io_context> io)
      : io_(std::move(io)), acceptor_(std::move(acceptor)) {}
  ~Listener() override { close(); }

  void startWakeUpTask(std::function<void()> onWakeUp) override {
    onWakeUp_ = std::move(onWakeUp);
    acceptNext();
    task_ = std::thread([this] { io_->run(); });
  }

  void close() override {
    if (task_.joinable()) {
      asio::post(*io_, [this] { closeAcceptor(); });
      task_.join();
    } else {
      closeAcceptor();
    }
  }

 private:
  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::function<void()> onWakeUp_;
  std::thread task_;

  // The connection is never read: any connection counts as a wake-up.
  void acceptNext() {
    acceptor_->async_accept([this](const boost::system::error_code& ec, tcp::socket peer) {
      if (ec) return;  // closed
      onWakeUp_();
      boost::system::error_code ignored;
      peer.close(ignored);
      acceptNext();
    });
  }

  void closeAcceptor() {
    boost::system::error_code ignored;
    acceptor_->close(ignored);
  }
};

// The port must stay ours alone while we listen. On Windows SO_REUSEADDR
// would let a second copy bind the same port, so exclusive use is asked
// instead; elsewhere it only lets us rebind past a closed copy's TIME_WAIT.
void exclusiveAddress(tcp::acceptor& acceptor, boost::system::error_code& ec) {
#ifdef _WIN32
  acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
#else
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
}

// True when a running copy took the wake-up line.
bool wakeRunningCopy(const tcp::endpoint& endpoint) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code result = asio::error::timed_out;
  socket.async_connect(endpoint, [&](const boost::system::error_code& ec) { result = ec; });
  io.run_for(kConnectTimeout);
  if (result) return false;
  boost::system::error_code ignored;
  asio::write(socket, asio::buffer(kWakeUpLine), ignored);
  socket.close(ignored);
  return true;
}

}  // namespace

Result<std::unique_ptr<SingleInstanceListener>> acquireSingleInstance(std::uint16_t port) {
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  const std::string address = fmt::format("127.0.0.1:{}", port);
  boost::system::error_code lastError;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto io = std::make_unique<asio::io_context>();
    auto acceptor = std::make_unique<tcp::acceptor>(*io);
    boost::system::error_code ec;
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) exclusiveAddress(*acceptor, ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    // A child that inherited the listener would answer for us after we end,
    // and the next start would take it for a running copy and leave.
    if (!ec) os::keepFromChildProcesses(static_cast<std::intptr_t>(acceptor->native_handle()));
    if (!ec) return std::make_unique<Listener>(std::move(acceptor), std::move(io));
    lastError = ec;
    if (wakeRunningCopy(endpoint)) return std::unexpected(Error("程序已在运行", kAlreadyRunning));
    std::this_thread::sleep_for(kRetryWait);
  }
  return failf("无法监听 {}（{}）", address, lastError.message());
}

}  // namespace quorvel
