// winsock2.h before everything that would bring in the older winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <memory>

#include "platform/os/net_interfaces.h"
#include "platform/os/windows_support.h"

namespace quorvel::os {

Result<std::vector<NetInterface>> listNetInterfaces() {
  // The list's size is known only by asking; it may grow between two asks.
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::unique_ptr<std::byte[]> buffer;
  // Starts as an overflow so that the loop is entered the first time.
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // A call that finds the buffer too small writes the needed size into size, and the next turn
  // allocates that much: if 16384 bytes fail and 20000 are needed, the second buffer has 20000.
  // After four overflows the error is returned below.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer = std::make_unique<std::byte[]>(size);
    rc = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()),
                                &size);
  }
  std::vector<NetInterface> out;
  // No adapters is an empty result, not a failure.
  if (rc == ERROR_NO_DATA) return out;
  if (rc != NO_ERROR) return failf("GetAdaptersAddresses: {}", systemMessage(rc));

  // The records and all they point to lie inside buffer, so it must outlive this loop; names and
  // addresses are copied out.
  for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get()); a != nullptr; a = a->Next) {
    NetInterface iface;
    iface.name = narrow(a->FriendlyName != nullptr ? a->FriendlyName : L"");
    iface.up = a->OperStatus == IfOperStatusUp;
    iface.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr) continue;
      if (sa->sa_family == AF_INET) {
        // sin_addr is stored in network byte order, so its four bytes can be copied as they stand.
        const auto* b = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
        iface.addresses.emplace_back(b, b + 4);
      } else if (sa->sa_family == AF_INET6) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
        iface.addresses.emplace_back(b, b + 16);
      }
    }
    out.push_back(std::move(iface));
  }
  return out;
}

}  // namespace quorvel::os
