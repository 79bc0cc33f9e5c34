#pragma once
// A run's cues and read-back, as the settings ask: the cue first, then the
// spoken text, each new one cutting off what is still said.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/run_feedback.h"
#include "feedback/cue_tones.h"
#include "feedback/sound_output.h"
#include "feedback/voice.h"

namespace quorvel {

struct FeedbackChoice {
  bool cues = true;
  bool readBack = false;
};

class SoundFeedback final : public RunFeedback {
 public:
  // `output` is there whenever `voice` is; either may be null (no device,
  // no voice), and then that part stays silent.
  SoundFeedback(FeedbackChoice choice, SoundOutput* output, Voice* voice);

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

  FeedbackChoice choice_;
  SoundOutput* output_;
  Voice* voice_;
  std::array<std::vector<std::int16_t>, 3> cues_;  // rendered once, by Cue
  std::mutex startedMu_;
  SoundOutput::Started nextStarted_;
};

}  // namespace quorvel
