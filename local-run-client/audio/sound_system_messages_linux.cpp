/*
 * Installs a handler through which ALSA's error messages reach the program log at trace level,
 * each formatted into one line.
 */
#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>

#include "audio/sound_system_messages.h"
#include "utils/log.h"

namespace quorvel {
namespace {

void toLog(const char* file, int line, const char* function, int err, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // A zero err carries no error code, so there is no snd_strerror text to add.
  if (err != 0) {
    log::trace("ALSA {}:{} ({}): {}: {}", file, line, function, text, snd_strerror(err));
  } else {
    log::trace("ALSA {}:{} ({}): {}", file, line, function, text);
  }
}

}  // namespace

void sendSoundSystemMessagesToLog() { snd_lib_error_set_handler(&toLog); }

}  // namespace quorvel
