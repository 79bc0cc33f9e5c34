#pragma once
// How a server keeps accepting through failures that pass once the system has
// freed something (out of descriptors or memory, a connection aborted before
// it was taken): it waits, 5 ms doubling up to 1 s, and tries again.

#include <chrono>
#include <functional>

#include <utility>  // boost 1.74 asio needs it first under C++23

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

namespace quorvel {

class AcceptBackoff {
 public:
  explicit AcceptBackoff(const boost::asio::any_io_executor& executor) : timer_(executor) {}

  // True for the failures that pass with time.
  static bool isTransient(const boost::system::error_code& ec);

  // After a failed accept: for a failure that passes, schedules `retry` after
  // the next wait (it does not run once cancel() was called) and returns true;
  // for any other, returns false and the server decides.
  bool retryLater(const boost::system::error_code& ec, std::function<void()> retry);
  // After an accepted connection: the next failure waits the shortest time again.
  void reset() { wait_ = {}; }
  void cancel() { timer_.cancel(); }

  // The wait before the retry that retryLater scheduled last.
  std::chrono::milliseconds lastWait() const { return wait_; }

 private:
  boost::asio::steady_timer timer_;
  std::chrono::milliseconds wait_{0};
};

}  // namespace quorvel
