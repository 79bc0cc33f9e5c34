// The local microphone through the audio layer's file and null drivers, and
// through the ALSA driver on a machine without sound hardware; ALSA's messages.
#include "audio/audio_capture.h"

#ifndef _WIN32
#include <alsa/asoundlib.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/sound_system_messages.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "utils/log.h"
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

// Records what the program would write to its log.
struct LogRecorder {
  std::vector<std::string> lines;
  log::ScopedSink sink{[this](const log::Entry& e) { lines.emplace_back(e.text); }};
};

// The teacher reads why in Chinese; the audio layer's own words go to the log.
TEST(AudioCapture, WithoutSoundHardwareTheListIsEmptyAndOpeningFailsInTheTeachersWords) {
#ifdef _WIN32
  // Wine here has no sound device: its system audio starts and lists none.
  ScopedEnv driver("SDL_AUDIODRIVER", "wasapi");
  const char* const kNoDevice = "can't find requested audio endpoint";
#else
  if (std::filesystem::exists("/dev/snd")) GTEST_SKIP() << "this machine has sound hardware";
  ScopedEnv driver("SDL_AUDIODRIVER", "alsa");
  const char* const kNoDevice = "Couldn't open audio device";
#endif
  LogRecorder log;
  auto microphones = GetAvailableMicrophones();
  ASSERT_TRUE(microphones.has_value()) << microphones.error().message();
  EXPECT_TRUE(microphones->empty());
  auto capture = NewAudioCapture(SampleFormat::S16, 1, 16000);
  ASSERT_FALSE(capture.has_value());
  EXPECT_EQ(capture.error().message(), "无法打开麦克风（电脑上可能没有麦克风，或它正被其他程序使用）");
  EXPECT_THAT(log.lines, ::testing::Contains(::testing::HasSubstr(kNoDevice)));
}

#ifndef _WIN32
// ALSA writes its complaints to standard error unless told otherwise.
TEST(SoundSystemMessages, GoToTheLogInsteadOfTheTerminal) {
  sendSoundSystemMessagesToLog();
  LogRecorder log;
  ::testing::internal::CaptureStderr();
  snd_pcm_t* pcm = nullptr;
  const int opened = snd_pcm_open(&pcm, "quorvel_no_such_device", SND_PCM_STREAM_CAPTURE, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_LT(opened, 0);
  EXPECT_THAT(log.lines, ::testing::Contains(::testing::AllOf(::testing::StartsWith("ALSA "),
                                                              ::testing::HasSubstr("quorvel_no_such_device"))));
}
#endif

}  // namespace
}  // namespace quorvel
