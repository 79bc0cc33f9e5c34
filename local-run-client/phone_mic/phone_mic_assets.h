#pragma once
// The phone page and its audio worklet, carried inside the program unchanged.

#include <string_view>

namespace quorvel {

struct PhoneMicAssets {
  std::string_view page;     // served at "/"
  std::string_view worklet;  // served at "/mic-worklet.js"
};

PhoneMicAssets embeddedPhoneMicAssets();

}  // namespace quorvel
