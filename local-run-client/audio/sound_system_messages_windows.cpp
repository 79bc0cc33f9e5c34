#include "audio/sound_system_messages.h"

namespace quorvel {

// Windows' sound system writes nothing to the console.
void sendSoundSystemMessagesToLog() {}

}  // namespace quorvel
