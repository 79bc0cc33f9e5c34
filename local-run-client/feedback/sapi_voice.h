#pragma once
// Windows: the read-back through the system's speech synthesis (SAPI 5).

#include <cstdint>

#include "feedback/voice.h"

namespace quorvel {

// A voice of `systemLanguage` (a Windows language id) when that is a Chinese
// one, else a voice of Chinese as spoken in China: the read-back is Chinese,
// which another language's voice cannot say. Fails when the system has none.
Result<std::unique_ptr<Voice>> openSapiVoice(std::uint16_t systemLanguage, VoiceFailed onFailed);

}  // namespace quorvel
