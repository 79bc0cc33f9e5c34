#pragma once
// Linux: a text rendered by espeak-ng's Mandarin voice, as mono samples at kSoundRate.

#include <cstdint>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace quorvel {

Result<std::vector<std::int16_t>> renderSpeech(std::string_view text);

}  // namespace quorvel
