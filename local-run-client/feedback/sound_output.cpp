/*
 * Plays 16-bit mono samples through SDL, which pulls them on its own audio thread by calling
 * feed(). Callers append to queue_ with play(), and feed() advances played_ through it; both
 * indexes and the pending start callbacks are shared under mu_. Positions in starts_ count from
 * the front of queue_, so the three are reset together on a cut and the queue is not trimmed while
 * it is partly played.
 */
#include "feedback/sound_output.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "utils/log.h"

namespace quorvel {
namespace {

constexpr Uint16 kDeviceSamples = 512;  // about 23 ms a callback: a cue starts soon

// The teacher reads `what`; the audio layer's own words ("ALSA: Couldn't open
// audio device") go to the program log only.
std::unexpected<Error> outputFailure(std::string_view what) {
  return log::failed(Error(std::string(what)), "{}：{}", what, SDL_GetError());
}

}  // namespace

Result<std::unique_ptr<SoundOutput>> SoundOutput::open() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return outputFailure("电脑上的声音系统无法使用");
  std::unique_ptr<SoundOutput> out(new SoundOutput);
  SDL_AudioSpec want{};
  want.freq = kSoundRate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = kDeviceSamples;
  want.callback = &SoundOutput::feed;
  // SDL keeps this raw pointer for feed(); it stays valid when the unique_ptr is moved, since the
  // object itself does not move.
  want.userdata = out.get();
  SDL_AudioSpec have{};
  // Null asks for the default device. The last 0 allows no change of format, so SDL converts where
  // the hardware differs and feed() can rely on the wanted one.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    std::unexpected<Error> why = outputFailure("找不到扬声器或耳机");
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return why;
  }
  out->device_ = device;
  // SDL opens a device paused; from here on feed() may run at any moment.
  SDL_PauseAudioDevice(device, 0);
  return out;
}

// The device is closed before the members are destroyed, because feed() uses mu_ and queue_ until
// then.
SoundOutput::~SoundOutput() {
  SDL_CloseAudioDevice(device_);  // waits for a running callback
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::chrono::steady_clock::time_point SoundOutput::play(std::span<const std::int16_t> samples, bool cut,
                                                        Started started) {
  std::lock_guard lock(mu_);
  if (cut) {
    queue_.clear();
    played_ = 0;
    // Sounds that are cut before they began never have their `started` called.
    starts_.clear();
  }
  // Must come before the insert: the size now is the index of this sound's first sample.
  if (started) starts_.emplace_back(queue_.size(), std::move(started));
  queue_.insert(queue_.end(), samples.begin(), samples.end());
  // What is queued, and the device's own buffer ahead of it.
  const std::size_t ahead = queue_.size() - played_ + kDeviceSamples;
  // With 2205 samples queued and none played, 2717 are ahead, which gives about 123 ms from now.
  return std::chrono::steady_clock::now() + std::chrono::microseconds(1'000'000 * ahead / kSoundRate);
}

void SoundOutput::silence() {
  std::lock_guard lock(mu_);
  queue_.clear();
  played_ = 0;
  starts_.clear();
}

void SoundOutput::feed(void* self, std::uint8_t* out, int bytes) {
  auto& o = *static_cast<SoundOutput*>(self);
  const std::size_t wanted = static_cast<std::size_t>(bytes) / sizeof(std::int16_t);
  std::vector<std::pair<std::size_t, Started>> begun;
  {
    std::lock_guard lock(o.mu_);
    // SDL wants the whole buffer filled: with 300 samples left and 512 wanted, 300 are copied and
    // 212 set to zero.
    const std::size_t n = std::min(wanted, o.queue_.size() - o.played_);
    std::memcpy(out, o.queue_.data() + o.played_, n * sizeof(std::int16_t));
    std::memset(out + n * sizeof(std::int16_t), 0, (wanted - n) * sizeof(std::int16_t));
    o.played_ += n;
    const auto firstNotBegun =
        std::partition(o.starts_.begin(), o.starts_.end(), [&](const auto& s) { return s.first < o.played_; });
    std::move(o.starts_.begin(), firstNotBegun, std::back_inserter(begun));
    o.starts_.erase(o.starts_.begin(), firstNotBegun);
    if (o.played_ == o.queue_.size()) {
      o.queue_.clear();
      o.played_ = 0;
    }
  }
  // Called without mu_, so that a callback may itself call play() or silence().
  for (auto& [at, started] : begun) started();
}

}  // namespace quorvel
