/*
 * Sorts accept errors into passing and lasting ones, and runs one timer whose wait grows with each
 * passing failure.
 */
#include "platform/net/accept_backoff.h"

#include <algorithm>
#include <cerrno>

#include <boost/asio/error.hpp>

namespace quorvel {

namespace asio = boost::asio;
using namespace std::chrono_literals;

bool AcceptBackoff::isTransient(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec.value() == ENFILE;
}

bool AcceptBackoff::retryLater(const boost::system::error_code& ec, std::function<void()> retry) {
  if (!isTransient(ec)) return false;
  // From 0 the clamp lifts the wait to 5 ms; 640 ms doubles to 1280 and is cut to 1 s.
  wait_ = std::clamp(wait_ * 2, std::chrono::milliseconds(5ms), std::chrono::milliseconds(1s));
  // Moving the expiry cancels a wait still pending, whose handler then gets an error and skips its
  // retry.
  timer_.expires_after(wait_);
  timer_.async_wait([retry = std::move(retry)](const boost::system::error_code& waitEc) {
    if (!waitEc) retry();
  });
  return true;
}

}  // namespace quorvel
