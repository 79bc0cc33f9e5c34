#pragma once
// The entry mode: the settings choose it, a capture run and the name engine act
// by it. Here, with the engine, since that is the lowest folder that knows it.

#include <array>
#include <string_view>
#include <utility>

namespace quorvel {

enum class EntryMode {
  Score,   // a name, then its score
  Symbol,  // names only; a fixed symbol is written for each
};

// Its names in config.json, on the page and on quorvel-names' command line.
constexpr auto spellings(EntryMode) {
  return std::array{std::pair{EntryMode::Score, std::string_view("score")},
                    std::pair{EntryMode::Symbol, std::string_view("symbol")}};
}

}  // namespace quorvel
