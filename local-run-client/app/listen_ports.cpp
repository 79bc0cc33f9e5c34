/*
 * Takes a port override from the environment and falls back to the caller's default when the
 * variable is unset or its text is not a port.
 */
#include "app/listen_ports.h"

#include <charconv>
#include <cstdlib>

#include "utils/log.h"

namespace quorvel {

std::optional<std::uint16_t> parsePort(std::string_view text) {
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The end check turns down "80x", and 65536 overflows and sets ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

std::uint16_t portFromEnvironment(const char* name, std::uint16_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr) return fallback;
  if (auto port = parsePort(value)) return *port;
  log::warn("{}={} 不是端口号，改用 {}", name, value, fallback);
  return fallback;
}

}  // namespace quorvel
