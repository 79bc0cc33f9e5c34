/*
 * Opens the output first and then the voice that speaks through it, and hands both as raw pointers
 * to the shared SoundFeedback, where null keeps that part silent. One mutex is held across the
 * whole opening, the other just long enough to read or change the reasons in missing_. A voice
 * that breaks down later reports through voiceBroke(), which changes its reason but leaves the
 * voice attached.
 */
#include "feedback/sound_devices.h"

#include <fmt/format.h>

#include <vector>

namespace quorvel {
namespace {

constexpr std::string_view kNoVoice = "电脑上没有可用的中文语音";
constexpr std::string_view kVoiceBroke = "语音播报出错，已关闭";

}  // namespace

SoundDevices::SoundDevices(SoundOpeners openers)
    : openers_(std::move(openers)),
      feedback_(std::make_shared<SoundFeedback>(FeedbackChoice{.cues = false, .readBack = false}, nullptr, nullptr)) {}

SoundDevices::~SoundDevices() {
  // A run that still holds the feedback plays nothing through what goes now.
  feedback_->attach(nullptr, nullptr);
}

void SoundDevices::choose(FeedbackChoice choice, bool tryAgain) {
  std::vector<std::string> told;
  bool changed = false;
  {
    std::lock_guard choosing(chooseMu_);
    // An empty `openers_.output` skips this block, and as output_ then stays null, the voice is
    // not opened either.
    if ((choice.cues || choice.readBack) && !output_ && openers_.output && (tryAgain || !outputTried_)) {
      outputTried_ = true;
      Result<std::unique_ptr<SoundOutput>> opened = openers_.output();
      // Taken after the opener has returned, so that missing() does not wait while a device is
      // opened.
      std::lock_guard lock(mu_);
      if (opened) {
        output_ = std::move(*opened);
        // Clears both reasons: the voice is not tried before there is an output, so nothing is
        // known against it yet.
        changed |= setMissing({});
      } else {
        if (missing_.cues.empty()) {
          told.push_back(fmt::format("没有可用的音频输出设备，提示音和语音播报已关闭：{}", opened.error()));
        }
        // The voice needs the output, so one failure silences both switches.
        changed |= setMissing({opened.error().message(), opened.error().message()});
      }
    }
    if (choice.readBack && output_ && !voice_ && openers_.voice && (tryAgain || !voiceTried_)) {
      voiceTried_ = true;
      Result<std::unique_ptr<Voice>> opened = openers_.voice(*output_, [this](const Error& e) { voiceBroke(e); });
      std::lock_guard lock(mu_);
      if (opened) {
        voice_ = std::move(*opened);
        changed |= setMissing({missing_.cues, {}});
      } else {
        if (missing_.readBack.empty()) told.push_back(fmt::format("语音播报不可用：{}", opened.error()));
        changed |= setMissing({missing_.cues, std::string(kNoVoice)});
      }
    }
    feedback_->attach(output_.get(), voice_.get());
    feedback_->choose(choice);
  }
  // Both locks are released by now, so a callback may call missing() or choose() without a
  // deadlock.
  for (const std::string& line : told) {
    if (openers_.warn) openers_.warn(line);
  }
  if (changed && openers_.missingChanged) openers_.missingChanged();
}

SoundsMissing SoundDevices::missing() const {
  std::lock_guard lock(mu_);
  return missing_;
}

void SoundDevices::voiceBroke(const Error& e) {
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    changed = setMissing({missing_.cues, std::string(kVoiceBroke)});
  }
  // The voice says nothing more for the rest of the program.
  if (openers_.warn) openers_.warn(fmt::format("语音播报已关闭：{}", e));
  if (changed && openers_.missingChanged) openers_.missingChanged();
}

bool SoundDevices::setMissing(SoundsMissing now) {
  if (now == missing_) return false;
  missing_ = std::move(now);
  return true;
}

}  // namespace quorvel
