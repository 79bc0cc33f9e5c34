#pragma once
// The ports the program listens on can be moved by tests, so that they run
// beside a copy of the program that a developer has open. Users never set these.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel {

// The single-instance endpoint's port.
inline constexpr const char* kTestInstancePortVariable = "QUORVEL_TEST_INSTANCE_PORT";
// The first port the phone server tries; 0 lets the system choose.
inline constexpr const char* kTestPhonePortVariable = "QUORVEL_TEST_PHONE_PORT";

// A port number written in decimal, 0 to 65535; nothing for anything else.
std::optional<std::uint16_t> parsePort(std::string_view text);

// The port the environment variable `name` sets, or `fallback` when it is
// unset. A value that is no port is named on standard error and not used.
std::uint16_t portFromEnvironment(const char* name, std::uint16_t fallback);

}  // namespace quorvel
