#pragma once
// The computer's network interfaces and their IP addresses, in the system's order.

#include <cstdint>
#include <string>
#include <vector>

#include "utils/error.h"

namespace quorvel::os {

struct NetInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  // Each address in network byte order: 4 bytes for IPv4, 16 for IPv6.
  std::vector<std::vector<std::uint8_t>> addresses;
};

Result<std::vector<NetInterface>> listNetInterfaces();

}  // namespace quorvel::os
