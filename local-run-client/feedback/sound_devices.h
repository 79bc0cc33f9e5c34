#pragma once
// The program's sound output and read-back voice: opened the first time a
// switch needs them and kept for the program's life. What cannot be opened
// is told once in the log and kept as the reason that switch is off, which
// the page shows beside it.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "feedback/sound_feedback.h"
#include "feedback/sound_output.h"
#include "feedback/voice.h"
#include "utils/error.h"

namespace quorvel {

struct SoundOpeners {
  // Empty: the program makes no sound at all (tests that do not listen).
  std::function<Result<std::unique_ptr<SoundOutput>>()> output;
  std::function<Result<std::unique_ptr<Voice>>(SoundOutput&, VoiceFailed)> voice;
  // A line for the teacher's log.
  std::function<void(std::string_view)> warn;
  // Told, with no lock of this object held, whenever missing() changed.
  std::function<void()> missingChanged;
};

// Why a switch cannot sound, in the teacher's words; empty while it can, or
// before it was needed.
struct SoundsMissing {
  std::string cues;
  std::string readBack;
  bool operator==(const SoundsMissing&) const = default;
};

class SoundDevices {
 public:
  explicit SoundDevices(SoundOpeners openers);
  ~SoundDevices();
  SoundDevices(const SoundDevices&) = delete;
  SoundDevices& operator=(const SoundDevices&) = delete;

  // What every run plays through: the same object for the program's life,
  // following the switches as they are chosen.
  std::shared_ptr<SoundFeedback> feedback() const { return feedback_; }

  // Takes the switches at once and opens what they need. A device or voice
  // that could not be opened before is tried again only when `tryAgain`
  // (one plugged in since is found at the next start).
  void choose(FeedbackChoice choice, bool tryAgain = false);
  SoundsMissing missing() const;

 private:
  void voiceBroke(const Error& e);
  // Sets the reasons; true when they changed. mu_ held.
  bool setMissing(SoundsMissing now);

  const SoundOpeners openers_;
  std::mutex chooseMu_;    // one choice at a time, across the opening of devices
  mutable std::mutex mu_;  // guards missing_
  SoundsMissing missing_;
  // Read and changed under chooseMu_ only.
  bool outputTried_ = false;
  bool voiceTried_ = false;
  std::unique_ptr<SoundOutput> output_;
  std::unique_ptr<Voice> voice_;  // after what its failure callback uses
  const std::shared_ptr<SoundFeedback> feedback_;
};

}  // namespace quorvel
