// The local microphone through the audio layer's file and null drivers, and
// through the ALSA driver on a machine without sound hardware.
#include "audio/audio_capture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "utils/utf8.h"

namespace quorvel {
namespace {
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeText;

// Reads until `want` bytes came or two seconds passed.
std::vector<std::uint8_t> readAtLeast(AudioCapture& capture, std::size_t want) {
  std::vector<std::uint8_t> got;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
    const auto bytes = capture.Read(3200);
    if (bytes.empty()) std::this_thread::sleep_for(2ms);
    got.insert(got.end(), bytes.begin(), bytes.end());
  }
  return got;
}

TEST(AudioCapture, DiskDeviceDeliversExactlyTheFirstChannelWhileRecording) {
  TempDir dir;
  // A quarter second of 16 kHz stereo: distinct left and right samples that
  // cover both bytes' whole range.
  constexpr std::size_t kFrames = 4000;
  std::string stereo;
  std::vector<std::uint8_t> left;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const auto l = static_cast<std::uint16_t>(i * 2654435761u >> 7);
    const auto r = static_cast<std::uint16_t>(~l);
    for (std::uint16_t v : {l, r}) {
      stereo += static_cast<char>(v & 0xff);
      stereo += static_cast<char>(v >> 8);
    }
    left.push_back(static_cast<std::uint8_t>(l & 0xff));
    left.push_back(static_cast<std::uint8_t>(l >> 8));
  }
  writeText(dir / "in.pcm", stereo);
  // The disk driver reads the file named as the device (on Windows its
  // variables share one buffer, so the file's variable would not survive).
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");

  auto microphones = GetAvailableMicrophones();
  ASSERT_TRUE(microphones.has_value()) << microphones.error().message();
  EXPECT_EQ(microphones->size(), 1u);

  auto capture = NewAudioCapture(SampleFormat::S16, 1, 16000, utf8::text(dir / "in.pcm"));
  ASSERT_TRUE(capture.has_value()) << capture.error().message();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE((*capture)->Read(3200).empty()) << "nothing before Start";

  ASSERT_TRUE((*capture)->Start());
  const auto got = readAtLeast(**capture, left.size());
  ASSERT_GE(got.size(), left.size());
  EXPECT_TRUE(std::equal(left.begin(), left.end(), got.begin()));

  (*capture)->Stop();
  (*capture)->Stop();
  while (!(*capture)->Read(3200).empty()) {
  }
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE((*capture)->Read(3200).empty()) << "nothing after Stop";

  (*capture)->Release();
  EXPECT_FALSE((*capture)->holdsAudioResources());
  EXPECT_TRUE((*capture)->Read(3200).empty());
}

TEST(AudioCapture, NullDeviceOpensStartsStopsAndReleases) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  auto capture = NewAudioCapture(SampleFormat::S16, 1, 16000);
  ASSERT_TRUE(capture.has_value()) << capture.error().message();
  EXPECT_EQ((*capture)->sampleRate(), 16000u);
  EXPECT_TRUE((*capture)->holdsAudioResources());
  ASSERT_TRUE((*capture)->Start());
  const auto got = readAtLeast(**capture, 320);
  ASSERT_GE(got.size(), 320u);
  EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](std::uint8_t b) { return b == 0; })) << "silence";
  (*capture)->Stop();
  (*capture)->Release();
  (*capture)->Release();
  EXPECT_FALSE((*capture)->holdsAudioResources());
  const Status restarted = (*capture)->Start();
  ASSERT_FALSE(restarted.has_value());
  EXPECT_EQ(restarted.error().message(), "音频设备已释放");
}

TEST(AudioCapture, WithoutSoundHardwareTheListIsEmptyAndOpeningFails) {
#ifdef _WIN32
  // Wine here has no sound device: its system audio starts and lists none.
  ScopedEnv driver("SDL_AUDIODRIVER", "wasapi");
  const char* const kNoDevice = "can't find requested audio endpoint";
#else
  if (std::filesystem::exists("/dev/snd")) GTEST_SKIP() << "this machine has sound hardware";
  ScopedEnv driver("SDL_AUDIODRIVER", "alsa");
  const char* const kNoDevice = "Couldn't open audio device";
#endif
  auto microphones = GetAvailableMicrophones();
  ASSERT_TRUE(microphones.has_value()) << microphones.error().message();
  EXPECT_TRUE(microphones->empty());
  auto capture = NewAudioCapture(SampleFormat::S16, 1, 16000);
  ASSERT_FALSE(capture.has_value());
  EXPECT_THAT(capture.error().message(), ::testing::HasSubstr(kNoDevice));
}

}  // namespace
}  // namespace quorvel
