/*
 * Runs the instance lock against real loopback sockets, once with a listening first copy and once
 * with a port that is held but silent, then checks how port numbers are read from text and from
 * the environment. Both socket tests pick their port at run time, so they do not need the default
 * one to be free.
 */
#include "app/single_instance.h"
#include "app/listen_ports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <utility>  // boost 1.74 asio needs it first under C++23

#include <boost/asio.hpp>
#include <thread>

#include "support/child_process.h"
#include "support/scoped_env.h"

namespace quorvel {
namespace {
using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TEST(SingleInstance, SecondCopyWakesTheFirstAndIsToldItRuns) {
  const auto port = static_cast<std::uint16_t>(testing::freeLoopbackPort());
  auto first = acquireSingleInstance(port);
  ASSERT_TRUE(first) << first.error().message();
  std::atomic<int> wakeUps = 0;
  (*first)->startWakeUpTask([&] { ++wakeUps; });

  auto second = acquireSingleInstance(port);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code(), kAlreadyRunning);
  EXPECT_EQ(second.error().message(), "程序已在运行");
  // The callback runs on the first listener's own thread, so the count may still be 0 when the
  // second call returns.
  EXPECT_TRUE(testing::waitUntil([&] { return wakeUps == 1; }, 5s));

  (*first)->close();
  auto third = acquireSingleInstance(port);
  EXPECT_TRUE(third) << "the port is free again after close";
}

TEST(SingleInstance, PortHeldByAnotherProgramThatRefusesFailsAfterTenAttempts) {
  asio::io_context io;
  tcp::acceptor holder(io);
  holder.open(tcp::v4());
  // Port 0 lets the system choose. The held port makes each bind fail, and with nobody listening
  // the wake-up connection fails too, so all attempts are used up.
  holder.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));  // bound, never listening
  const auto port = holder.local_endpoint().port();

  const auto started = std::chrono::steady_clock::now();
  auto taken = acquireSingleInstance(port);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(taken);
  EXPECT_FALSE(taken.error().code().has_value());
  EXPECT_TRUE(taken.error().message().starts_with(fmt::format("无法监听 127.0.0.1:{}（", port)))
      << taken.error().message();
  // Ten waits of 500 ms make 5000 ms; the bound equals nine of them.
  EXPECT_GE(waited, 4500ms);  // ten attempts half a second apart, not one
}

TEST(ListenPorts, OnlyADecimalPortNumberIsTaken) {
  // 65535 is the largest 16-bit value, so 65536 must be refused, not wrapped to 0.
  const std::pair<std::string_view, std::optional<std::uint16_t>> cases[] = {
      {"21152", 21152},      {"0", 0},
      {"65535", 65535},      {"65536", std::nullopt},
      {"", std::nullopt},    {"-1", std::nullopt},
      {"80x", std::nullopt}, {" 80", std::nullopt},
      {"+80", std::nullopt}, {"0x50", std::nullopt},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(parsePort(text), port) << text;
}

TEST(ListenPorts, TheEnvironmentMovesAPortAndAnythingElseKeepsTheDefault) {
  const char* name = kTestInstancePortVariable;
  {
    testing::ScopedEnv unset(name, std::nullopt);
    EXPECT_EQ(portFromEnvironment(name, kSingleInstancePort), kSingleInstancePort);
  }
  {
    testing::ScopedEnv set(name, "40123");
    EXPECT_EQ(portFromEnvironment(name, kSingleInstancePort), 40123);
  }
  {
    // Text that is no port number counts like an unset variable.
    testing::ScopedEnv wrong(name, "port");
    EXPECT_EQ(portFromEnvironment(name, kSingleInstancePort), kSingleInstancePort);
  }
}

}  // namespace
}  // namespace quorvel
