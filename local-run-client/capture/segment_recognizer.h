#pragma once
// Turns one utterance into text. The product's recogniser is the speech
// library's; tests put a scripted one in its place.

#include <span>
#include <string>

namespace quorvel {

class SegmentRecognizer {
 public:
  virtual ~SegmentRecognizer() = default;

  // The text of one utterance of 16 kHz mono samples; empty when nothing can be recognised.
  virtual std::string recognizeSegment(std::span<const float> samples) = 0;
};

}  // namespace quorvel
