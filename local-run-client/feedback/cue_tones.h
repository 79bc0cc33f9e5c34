#pragma once
// The three cues, made here rather than shipped as files: short, quiet and
// told apart by pitch, so that a teacher looking at the papers knows what
// happened.

#include <cstdint>
#include <vector>

namespace quorvel {

enum class Cue {
  Written,  // one high, short tone
  Waiting,  // two middle tones: the screen asks something
  Failed,   // one low, longer tone
};

// The pitch of a cue in Hz.
double cueFrequency(Cue cue);

// The cue as mono 16-bit samples at `sampleRate`, faded in and out so that it
// does not click.
std::vector<std::int16_t> renderCue(Cue cue, int sampleRate);

}  // namespace quorvel
