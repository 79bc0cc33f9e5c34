#pragma once
// The local microphone: the system's default capture device, recorded as
// 16-bit samples on two interleaved channels (the audio layer converts
// whatever the hardware delivers) of which the first is kept.
//
// Three threads meet here: the audio layer's thread delivers captured frames,
// the capture task calls Read, and the capture control calls Start, Stop and
// Release. `mu` guards the buffer and is held only while bytes are copied;
// stopping or closing the device waits for a running delivery, which takes
// `mu`, so no device call is ever made while holding it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/capture_buffer.h"
#include "capture/audio_source.h"
#include "utils/error.h"

namespace quorvel {

enum class SampleFormat { S16 };

class AudioSubsystem;

class AudioCapture final : public AudioSource {
 public:
  ~AudioCapture() override;
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  std::vector<std::uint8_t> Read(std::size_t maxBytes) override;
  void Release() override;
  Status Start() override;
  void Stop() override;

  std::uint32_t sampleRate() const { return sampleRate_; }
  std::uint32_t channels() const { return channels_; }
  SampleFormat format() const { return format_; }
  // Whether the audio layer or the device is still held (false after Release).
  bool holdsAudioResources() const { return ctx != nullptr || device != 0; }

 private:
  friend Result<std::unique_ptr<AudioCapture>> NewAudioCapture(SampleFormat, std::uint32_t, std::uint32_t,
                                                               const std::string&);
  AudioCapture(SampleFormat format, std::uint32_t channels, std::uint32_t sampleRate);

  static void dataCallback(void* self, std::uint8_t* input, int length);
  void onCaptured(std::span<const std::uint8_t> input);

  std::unique_ptr<AudioSubsystem> ctx;
  std::uint32_t device = 0;  // the audio layer's device id; 0 when none
  std::uint32_t sampleRate_;
  std::uint32_t channels_;
  SampleFormat format_;
  CaptureBuffer buffer;
  std::mutex mu;
  std::atomic<bool> isRecording{false};
  std::vector<std::uint8_t> mono_;  // the audio thread's scratch for one period
};

// Opens the capture device named `device` (as GetAvailableMicrophones lists
// it; empty: the system's default) at `sampleRate` without starting it.
// `channels` is kept for information: the device is always opened with two.
Result<std::unique_ptr<AudioCapture>> NewAudioCapture(SampleFormat format, std::uint32_t channels,
                                                      std::uint32_t sampleRate, const std::string& device = {});

// The names of all capture devices, in the audio layer's order; an empty list
// when there are none.
Result<std::vector<std::string>> GetAvailableMicrophones();

}  // namespace quorvel
