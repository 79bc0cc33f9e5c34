#pragma once
// A run's cues and read-back, as the switches say at this moment: the cue
// first, then the spoken text, each new one cutting off what is still said.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/run_feedback.h"
#include "feedback/cue_tones.h"
#include "feedback/sound_output.h"
#include "feedback/voice.h"

namespace quorvel {

struct FeedbackChoice {
  bool cues = true;
  bool readBack = false;
  bool operator==(const FeedbackChoice&) const = default;
};

class SoundFeedback final : public RunFeedback {
 public:
  // `output` is there whenever `voice` is; either may be null (no device,
  // no voice), and then that part stays silent.
  SoundFeedback(FeedbackChoice choice, SoundOutput* output, Voice* voice);

  // The switches as the teacher sets them, also during a run: read-back
  // switched off stops what is being said.
  void choose(FeedbackChoice choice);
  // The device and voice opened since; they outlive this object's use.
  void attach(SoundOutput* output, Voice* voice);

  void written(std::string_view name, std::string_view value) override;
  void undone(std::string_view name) override;
  void waiting(std::string_view name) override;
  void failed() override;
  void interrupt() override;
  bool audible() const override;

  // Told when the next cue's first sample leaves for the device (benchmarks).
  void onNextCueStarted(SoundOutput::Started started);

 private:
  void cue(Cue which);
  void say(std::string text);

  std::array<std::vector<std::int16_t>, 3> cues_;  // rendered once, by Cue
  // Guards the rest, and is held while the voice is handed a text or
  // stopped: a text handed over as read-back is switched off is not said.
  mutable std::mutex mu_;
  FeedbackChoice choice_;
  SoundOutput* output_;
  Voice* voice_;
  SoundOutput::Started nextStarted_;
};

}  // namespace quorvel
