#pragma once
// The addresses under which a phone on the local network can reach us.

#include <string>
#include <vector>

#include "platform/os/net_interfaces.h"

namespace quorvel {

// The IPv4 addresses of the interfaces that are up and not loopback, as dotted
// text: those starting with "192.168", "10." or "172." first, then the rest,
// each group in the order given.
std::vector<std::string> getLANIPs(const std::vector<os::NetInterface>& interfaces);
// The same for this computer's interfaces; empty when they cannot be listed.
std::vector<std::string> getLANIPs();

}  // namespace quorvel
