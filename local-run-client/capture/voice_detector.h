#pragma once
// The voice activity detector as the capture task sees it: it takes audio in
// blocks and hands out finished utterances in time order. The product's
// detector is the speech library's; tests put a scripted one in its place.

#include <cstdint>
#include <span>
#include <vector>

namespace quorvel {

// One finished utterance: 16 kHz mono samples in the range -1 to 1.
struct SpeechSegment {
  // Sample index of its first sample, counted from the detector's creation or last reset.
  std::int64_t start = 0;
  std::vector<float> samples;
};

class VoiceDetector {
 public:
  virtual ~VoiceDetector() = default;

  virtual void AcceptWaveform(std::span<const float> samples) = 0;
  // True when no finished utterance is waiting.
  virtual bool Empty() = 0;
  // A copy of the first waiting utterance; empty when none waits.
  virtual SpeechSegment Front() = 0;
  // Drops the first waiting utterance.
  virtual void Pop() = 0;
  // Forgets all audio and utterances.
  virtual void Reset() = 0;
};

}  // namespace quorvel
