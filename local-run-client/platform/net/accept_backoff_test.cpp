/*
 * Drives the backoff on a local io_context and checks which errors it retries, how its waits grow
 * and what cancelling does. Handlers run only inside run(), so waits scheduled before it stay
 * pending.
 */
#include "platform/net/accept_backoff.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <vector>

namespace quorvel {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(AcceptBackoffTest, OnlyFailuresThatPassAreRetried) {
  asio::io_context io;
  AcceptBackoff backoff(io.get_executor());
  int retries = 0;
  EXPECT_TRUE(backoff.retryLater(asio::error::no_descriptors, [&] { ++retries; }));
  EXPECT_TRUE(backoff.retryLater(asio::error::connection_aborted, [&] { ++retries; }));
  // A refused error leaves the 10 ms wait set by the second call untouched.
  EXPECT_FALSE(backoff.retryLater(asio::error::bad_descriptor, [&] { ++retries; }));
  EXPECT_FALSE(backoff.retryLater(asio::error::invalid_argument, [&] { ++retries; }));
  io.run();
  // The second wait replaced the first one's timer: one retry per pending wait.
  EXPECT_EQ(retries, 1);
}

TEST(AcceptBackoffTest, TheWaitDoublesUpToASecondAndStartsOverAfterASuccess) {
  asio::io_context io;
  AcceptBackoff backoff(io.get_executor());
  std::vector<std::chrono::milliseconds> waits;
  for (int i = 0; i < 10; ++i) {
    // The io_context is never run here, so the waits are read without sleeping.
    backoff.retryLater(asio::error::no_descriptors, [] {});
    waits.push_back(backoff.lastWait());
  }
  const std::vector<std::chrono::milliseconds> expected = {5ms,   10ms,  20ms,  40ms,   80ms,
                                                           160ms, 320ms, 640ms, 1000ms, 1000ms};
  EXPECT_EQ(waits, expected);
  backoff.reset();
  backoff.retryLater(asio::error::no_memory, [] {});
  EXPECT_EQ(backoff.lastWait(), 5ms);
  backoff.cancel();
}

TEST(AcceptBackoffTest, ACancelledWaitNeverRetries) {
  asio::io_context io;
  AcceptBackoff backoff(io.get_executor());
  bool retried = false;
  ASSERT_TRUE(backoff.retryLater(asio::error::no_descriptors, [&] { retried = true; }));
  backoff.cancel();
  // The cancelled wait still calls its handler, with an error; run() returns after that, so the
  // flag is final when checked.
  io.run();
  EXPECT_FALSE(retried);
}

}  // namespace
}  // namespace quorvel
