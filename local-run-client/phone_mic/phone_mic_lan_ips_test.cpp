/*
 * Runs a table of made-up interface lists through getLANIPs and compares the whole result, order
 * included. Small helpers build the raw address bytes, so no case depends on the network of the
 * machine that runs the test.
 */
#include "phone_mic/phone_mic_lan_ips.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using os::NetInterface;
using Bytes = std::vector<std::uint8_t>;

Bytes v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return {a, b, c, d}; }
Bytes mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}
// A link-local address, fe80::last: 16 bytes without the mapped prefix, so it yields no IPv4
// address.
Bytes v6(std::uint8_t last) { return {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last}; }

TEST(GetLANIPsTest, OrdersPrivateLookingPrefixesFirstAndSkipsWhatAPhoneCannotReach) {
  struct Case {
    const char* what;
    std::vector<NetInterface> interfaces;
    std::vector<std::string> expected;
  };
  // Each interface reads name, up, loopback, addresses. Cases with two groups list the later group
  // first, so that plain discovery order would fail them.
  const Case cases[] = {
      {"discovery order within the first group",
       {{"eth0", true, false, {v4(10, 0, 0, 5)}}, {"wlan0", true, false, {v4(192, 168, 1, 20)}}},
       {"10.0.0.5", "192.168.1.20"}},
      {"link-local after 172",
       {{"a", true, false, {v4(169, 254, 3, 4)}}, {"b", true, false, {v4(172, 20, 1, 9)}}},
       {"172.20.1.9", "169.254.3.4"}},
      {"every 172 address counts as first, by its text",
       {{"a", true, false, {v4(8, 8, 8, 8), v4(172, 200, 1, 1)}}},
       {"172.200.1.1", "8.8.8.8"}},
      {"192.168 prefix is textual",
       {{"a", true, false, {v4(192, 16, 8, 1), v4(192, 168, 0, 2)}}},
       {"192.168.0.2", "192.16.8.1"}},
      {"IPv4-mapped counts as IPv4, IPv6 dropped", {{"a", true, false, {v6(1), mapped(10, 1, 2, 3)}}}, {"10.1.2.3"}},
      {"down and loopback interfaces and loopback addresses skipped",
       {{"lo", true, true, {v4(127, 0, 0, 1)}},
        {"down", false, false, {v4(10, 9, 9, 9)}},
        {"odd", true, false, {v4(127, 1, 2, 3), mapped(127, 0, 0, 1)}}},
       {}},
      {"only IPv6", {{"a", true, false, {v6(2)}}}, {}},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and `what` names the row that failed.
  for (const auto& c : cases) EXPECT_EQ(getLANIPs(c.interfaces), c.expected) << c.what;
}

}  // namespace
}  // namespace quorvel
