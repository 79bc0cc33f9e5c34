#include "feedback/sound_feedback.h"

namespace quorvel {

SoundFeedback::SoundFeedback(FeedbackChoice choice, SoundOutput* output, Voice* voice)
    : choice_(choice), output_(output), voice_(voice) {
  for (const Cue c : {Cue::Written, Cue::Waiting, Cue::Failed}) cues_[static_cast<std::size_t>(c)] = renderCue(c, kSoundRate);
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
  if (voice_ != nullptr && choice_.readBack) voice_->stop();
}

bool SoundFeedback::audible() const {
  // Only speech: a short quiet tone is not taken for a voice by the detector,
  // and ignoring the teacher while a cue sounds would lose the next mark.
  return voice_ != nullptr && choice_.readBack && voice_->speaking();
}

void SoundFeedback::onNextCueStarted(SoundOutput::Started started) {
  std::lock_guard lock(startedMu_);
  nextStarted_ = std::move(started);
}

void SoundFeedback::cue(Cue which) {
  if (!choice_.cues || output_ == nullptr) return;
  SoundOutput::Started started;
  {
    std::lock_guard lock(startedMu_);
    started = std::exchange(nextStarted_, nullptr);
  }
  // A new event makes what is still said about the last one stale.
  output_->play(cues_[static_cast<std::size_t>(which)], true, std::move(started));
}

void SoundFeedback::say(std::string text) {
  if (!choice_.readBack || voice_ == nullptr) return;
  voice_->say(std::move(text));
}

}  // namespace quorvel
