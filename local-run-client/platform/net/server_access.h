#pragma once
// What both of the program's servers check a request with: an access token
// made fresh at every start and carried in the page's address, compared in
// constant time and never printed, and the request target's query.

#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace quorvel {

// 16 bytes from the system's secure random source as 32 lower-case hex digits.
Result<std::string> newAccessToken();

// Compares in constant time, so that the answer's timing tells nothing about
// how much of a guess was right.
bool tokenMatches(std::string_view given, std::string_view token);

// `url` with the value of its token parameter replaced by asterisks.
std::string maskToken(std::string_view url);

// A request target split into its percent-decoded path and its raw query.
struct RequestTarget {
  std::string path;
  std::string query;
};
RequestTarget splitTarget(std::string_view target);

// The first value of `key` in `query`, percent-decoded ("+" is a space);
// pairs that do not decode are skipped.
std::optional<std::string> queryValue(std::string_view query, std::string_view key);

}  // namespace quorvel
