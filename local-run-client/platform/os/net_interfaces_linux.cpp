/*
 * Turns the system's flat list of addresses into one record per interface, with IPv4 and IPv6
 * addresses as raw bytes.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "platform/os/net_interfaces.h"

namespace quorvel::os {

Result<std::vector<NetInterface>> listNetInterfaces() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) {
    return std::unexpected(
        Error(fmt::format("getifaddrs: {}", std::error_code(errno, std::generic_category()).message())));
  }
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);

  // getifaddrs gives one entry per address; group them by interface, keeping
  // the order in which the interfaces first appear.
  std::vector<NetInterface> out;
  for (const ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
    auto it = std::ranges::find(out, std::string(a->ifa_name), &NetInterface::name);
    if (it == out.end()) {
      out.push_back({a->ifa_name, (a->ifa_flags & IFF_UP) != 0, (a->ifa_flags & IFF_LOOPBACK) != 0, {}});
      // push_back may move the elements, so the iterator is taken anew.
      it = out.end() - 1;
    }
    // An interface without an address is still listed, with an empty address list; that is why
    // this check follows the insertion.
    if (a->ifa_addr == nullptr) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      const auto* b = reinterpret_cast<const std::uint8_t*>(&sin->sin_addr);
      it->addresses.emplace_back(b, b + 4);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      const auto* b = reinterpret_cast<const std::uint8_t*>(&sin6->sin6_addr);
      it->addresses.emplace_back(b, b + 16);
    }
  }
  return out;
}

}  // namespace quorvel::os
