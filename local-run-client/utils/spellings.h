#pragma once
// Enumerations written as text (in files, on the page, on a command line) list
// each value with its one name in `spellings(E)`, found by argument-dependent
// lookup beside the enumeration:
//   constexpr auto spellings(Colour) { return std::array{std::pair{Colour::Red, std::string_view("red")}, ...}; }

#include <optional>
#include <string_view>
#include <type_traits>

namespace quorvel {

template <typename E>
  requires std::is_enum_v<E>
constexpr std::string_view nameOf(E value) {
  for (const auto& [v, name] : spellings(E{})) {
    if (v == value) return name;
  }
  return {};
}

// The value named exactly `name` (letter case counts), or nothing.
template <typename E>
  requires std::is_enum_v<E>
constexpr std::optional<E> valueNamed(std::string_view name) {
  for (const auto& [v, n] : spellings(E{})) {
    if (n == name) return v;
  }
  return std::nullopt;
}

}  // namespace quorvel
