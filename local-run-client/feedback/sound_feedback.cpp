#include "feedback/sound_feedback.h"

namespace quorvel {

SoundFeedback::SoundFeedback(FeedbackChoice choice, SoundOutput* output, Voice* voice)
    : choice_(choice), output_(output), voice_(voice) {
  for (const Cue c : {Cue::Written, Cue::Waiting, Cue::Failed})
    cues_[static_cast<std::size_t>(c)] = renderCue(c, kSoundRate);
}

void SoundFeedback::choose(FeedbackChoice choice) {
  std::lock_guard lock(mu_);
  if (choice_.readBack && !choice.readBack && voice_ != nullptr) voice_->stop();
  choice_ = choice;
}

void SoundFeedback::attach(SoundOutput* output, Voice* voice) {
  std::lock_guard lock(mu_);
  output_ = output;
  voice_ = voice;
}

void SoundFeedback::written(std::string_view name, std::string_view value) {
  cue(Cue::Written);
  say(readBackText(name, value));
}

void SoundFeedback::undone(std::string_view name) {
  cue(Cue::Written);
  say(undoText(name));
}

void SoundFeedback::waiting(std::string_view name) {
  cue(Cue::Waiting);
  say(questionText(name));
}

void SoundFeedback::failed() { cue(Cue::Failed); }

void SoundFeedback::interrupt() {
  std::lock_guard lock(mu_);
  if (voice_ != nullptr && choice_.readBack) voice_->stop();
}

bool SoundFeedback::audible() const {
  // Only speech: a short quiet tone is not taken for a voice by the detector,
  // and ignoring the teacher while a cue sounds would lose the next mark.
  std::lock_guard lock(mu_);
  return voice_ != nullptr && choice_.readBack && voice_->speaking();
}

void SoundFeedback::onNextCueStarted(SoundOutput::Started started) {
  std::lock_guard lock(mu_);
  nextStarted_ = std::move(started);
}

void SoundFeedback::cue(Cue which) {
  std::lock_guard lock(mu_);
  if (!choice_.cues || output_ == nullptr) return;
  // A new event makes what is still said about the last one stale.
  output_->play(cues_[static_cast<std::size_t>(which)], true, std::exchange(nextStarted_, nullptr));
}

void SoundFeedback::say(std::string text) {
  std::lock_guard lock(mu_);
  if (!choice_.readBack || voice_ == nullptr) return;
  voice_->say(std::move(text));
}

}  // namespace quorvel
