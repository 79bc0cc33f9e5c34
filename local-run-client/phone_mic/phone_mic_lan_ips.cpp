/*
 * Turns the raw addresses of network interfaces into dotted IPv4 text. Each address is first
 * reduced to four bytes or dropped; its text then decides which of two lists it joins, and the
 * second list is appended to the first. The overload without arguments sends this computer's
 * interfaces down the same path.
 */
#include "phone_mic/phone_mic_lan_ips.h"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

namespace quorvel {
namespace {

// The IPv4 address in `bytes`, also when it is written as an IPv4-mapped IPv6 address.
std::optional<std::array<std::uint8_t, 4>> asIPv4(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (bytes.size() == 4) return std::array{bytes[0], bytes[1], bytes[2], bytes[3]};
  if (bytes.size() == 16 && std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin())) {
    return std::array{bytes[12], bytes[13], bytes[14], bytes[15]};
  }
  return std::nullopt;
}

bool isPreferred(const std::string& ip) {
  return ip.starts_with("192.168") || ip.starts_with("10.") || ip.starts_with("172.");
}

}  // namespace

std::vector<std::string> getLANIPs(const std::vector<os::NetInterface>& interfaces) {
  std::vector<std::string> preferred, others;
  for (const auto& itf : interfaces) {
    if (!itf.up || itf.loopback) continue;
    for (const auto& address : itf.addresses) {
      const auto v4 = asIPv4(address);
      // The empty check must stay first, since the second test dereferences v4. An interface not
      // flagged as loopback can still carry a 127 address.
      if (!v4 || (*v4)[0] == 127) continue;
      std::string text = fmt::format("{}.{}.{}.{}", (*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]);
      (isPreferred(text) ? preferred : others).push_back(std::move(text));
    }
  }
  preferred.insert(preferred.end(), others.begin(), others.end());
  return preferred;
}

std::vector<std::string> getLANIPs() {
  auto interfaces = os::listNetInterfaces();
  if (!interfaces) return {};
  return getLANIPs(*interfaces);
}

}  // namespace quorvel
