#include "audio/audio_capture.h"

#include <SDL.h>

#include "utils/log.h"

namespace quorvel {

namespace {

// The audio layer's start and stop count their users but are not safe to call
// from two threads at once.
std::mutex subsystemMu;

// The teacher reads `what`; the audio layer's own words ("ALSA: Couldn't open
// audio device") go to the program log only.
std::unexpected<Error> audioFailure(std::string_view what) {
  return log::failed(Error(std::string(what)), "{}：{}", what, SDL_GetError());
}

}  // namespace

// One reference to the audio layer, held for as long as its devices are used.
class AudioSubsystem {
 public:
  static Result<std::unique_ptr<AudioSubsystem>> open() {
    std::lock_guard lock(subsystemMu);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return audioFailure("电脑上的声音系统无法使用");
    return std::unique_ptr<AudioSubsystem>(new AudioSubsystem);
  }
  ~AudioSubsystem() {
    std::lock_guard lock(subsystemMu);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  AudioSubsystem(const AudioSubsystem&) = delete;
  AudioSubsystem& operator=(const AudioSubsystem&) = delete;

 private:
  AudioSubsystem() = default;
};

AudioCapture::AudioCapture(SampleFormat format, std::uint32_t channels, std::uint32_t sampleRate)
    : sampleRate_(sampleRate), channels_(channels), format_(format), buffer(16 * std::size_t{sampleRate}) {}

AudioCapture::~AudioCapture() { Release(); }

Result<std::unique_ptr<AudioCapture>> NewAudioCapture(SampleFormat format, std::uint32_t channels,
                                                      std::uint32_t sampleRate, const std::string& device) {
  std::unique_ptr<AudioCapture> capture(new AudioCapture(format, channels, sampleRate));
  auto ctx = AudioSubsystem::open();
  if (!ctx) return propagate(ctx);
  capture->ctx = std::move(*ctx);

  SDL_AudioSpec want{};
  want.freq = static_cast<int>(sampleRate);
  want.format = AUDIO_S16LSB;
  want.channels = 2;  // two interleaved channels whatever was asked; the first is kept
  want.callback = &AudioCapture::dataCallback;
  want.userdata = capture.get();
  SDL_AudioSpec have{};
  // No changes allowed: the audio layer converts and resamples to exactly this.
  const SDL_AudioDeviceID opened = SDL_OpenAudioDevice(device.empty() ? nullptr : device.c_str(), 1, &want, &have, 0);
  if (opened == 0) {  // the subsystem goes with `capture`
    return audioFailure("无法打开麦克风（电脑上可能没有麦克风，或它正被其他程序使用）");
  }
  capture->device = opened;
  log::trace(">>> 音频流启动成功: 实际采样率 {} Hz", have.freq);
  return capture;
}

void AudioCapture::dataCallback(void* self, std::uint8_t* input, int length) {
  static_cast<AudioCapture*>(self)->onCaptured({input, static_cast<std::size_t>(length)});
}

void AudioCapture::onCaptured(std::span<const std::uint8_t> input) {
  if (input.empty() || !isRecording.load()) return;
  keepFirstChannel(input, mono_);
  std::lock_guard lock(mu);
  buffer.append(mono_);
}

std::vector<std::uint8_t> AudioCapture::Read(std::size_t maxBytes) {
  std::lock_guard lock(mu);
  return buffer.take(maxBytes);
}

Status AudioCapture::Start() {
  if (device == 0) return fail("音频设备已释放");
  isRecording = true;
  SDL_PauseAudioDevice(device, 0);
  if (SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_PLAYING) return audioFailure("麦克风无法开始录音");
  return {};
}

void AudioCapture::Stop() {
  {
    std::lock_guard lock(mu);
    if (!isRecording.exchange(false)) return;
  }
  if (device != 0) SDL_PauseAudioDevice(device, 1);
}

void AudioCapture::Release() {
  bool wasRecording = false;
  {
    std::lock_guard lock(mu);
    wasRecording = isRecording.exchange(false);
  }
  if (device != 0) {
    if (wasRecording) SDL_PauseAudioDevice(device, 1);
    SDL_CloseAudioDevice(device);
    device = 0;
  }
  ctx.reset();
  // Only now that no delivery can run does the buffer go.
  std::lock_guard lock(mu);
  buffer.release();
}

Result<std::vector<std::string>> GetAvailableMicrophones() {
  auto ctx = AudioSubsystem::open();
  if (!ctx) return propagate(ctx);
  const int count = SDL_GetNumAudioDevices(1);
  if (count < 0) return audioFailure("无法列出电脑上的麦克风");
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 1);
    names.emplace_back(name != nullptr ? name : "");
  }
  return names;
}

}  // namespace quorvel
