#pragma once
// The sound system under the audio layer writes its own complaints to standard
// error (ALSA on Linux: "ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown
// PCM ..."), which would fill a teacher's terminal. They go to the program log.

namespace quorvel {

// From now on, for the whole process.
void sendSoundSystemMessagesToLog();

}  // namespace quorvel
