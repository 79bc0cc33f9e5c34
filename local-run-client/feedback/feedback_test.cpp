#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "feedback/cue_tones.h"
#include "feedback/sound_feedback.h"
#include "feedback/voice.h"
#include "support/recording_events.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tone_level.h"
#include "utils/log.h"
#ifndef _WIN32
#include "feedback/espeak_render.h"
#endif

namespace quorvel {
namespace {

using testing::toneLevel;
constexpr Cue kCues[] = {Cue::Written, Cue::Waiting, Cue::Failed};

TEST(CueTones, EachCueIsQuietClickFreeAndHeardAtItsOwnPitchOnly) {
  for (const Cue cue : kCues) {
    SCOPED_TRACE(static_cast<int>(cue));
    const std::vector<std::int16_t> pcm = renderCue(cue, kSoundRate);
    ASSERT_FALSE(pcm.empty());
    EXPECT_LT(pcm.size(), static_cast<std::size_t>(kSoundRate / 2));  // short
    const auto loudest = std::ranges::max(pcm, {}, [](std::int16_t s) { return std::abs(s); });
    EXPECT_LE(std::abs(loudest), 32767 / 5);  // quiet
    EXPECT_GE(std::abs(loudest), 32767 / 20);  // but there
    EXPECT_LE(std::abs(pcm.front()), 200);     // faded in and out
    EXPECT_LE(std::abs(pcm.back()), 200);
    for (const Cue other : kCues) {
      const double level = toneLevel(pcm, kSoundRate, cueFrequency(other));
      if (other == cue) {
        EXPECT_GT(level, 0.05);
      } else {
        EXPECT_LT(level, 0.01) << "also holds the pitch of cue " << static_cast<int>(other);
      }
    }
  }
}

TEST(ReadBackText, SaysTheNameAndTheScoreAsSpoken) {
  const struct {
    std::string_view value, spoken;
  } cases[] = {
      {"95", "九十五"}, {"0", "零"},       {"7", "七"},           {"10", "十"},          {"15", "十五"},
      {"20", "二十"},   {"100", "一百"},   {"105", "一百零五"},   {"110", "一百一十"},   {"150", "一百五十"},
      {"92.5", "九十二点五"}, {"88.05", "八十八点零五"},
      // Anything that is no plain score is said as it stands.
      {"✔️", "✔️"}, {"1e3", "1e3"}, {"1234", "1234"}, {"9.", "9."}, {".5", ".5"}, {"-3", "-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(spokenNumber(c.value), c.spoken);
  }
  EXPECT_EQ(readBackText("张三", "95"), "张三，九十五");
  EXPECT_EQ(readBackText("张三", ""), "张三");  // symbol mode
  EXPECT_EQ(questionText("张三"), "张三，请选择");
  EXPECT_EQ(undoText("张三"), "已撤销，张三");
}

// A name or value of any length is said only up to 24 characters.
TEST(ReadBackText, SaysNoMoreThanANameOrAMarkCanBe) {
  std::string longest;
  for (int i = 0; i < 24; ++i) longest += "长";
  std::string endless;
  for (int i = 0; i < 300000; ++i) endless += "长";
  const std::string endlessValue(300000, '9');
  const std::pair<std::string, std::string> cases[] = {
      {readBackText(longest, "95"), longest + "，九十五"},
      {readBackText(endless, "95"), longest + "，九十五"},
      {readBackText("张三", endlessValue), "张三，" + std::string(24, '9')},
      {readBackText(endless, endless), longest + "，" + longest},
      {questionText(endless), longest + "，请选择"},
      {undoText(endless), "已撤销，" + longest},
  };
  for (const auto& [said, want] : cases) EXPECT_EQ(said, want);
}

// Keeps what it was asked to say.
class RecordingVoice final : public Voice {
 public:
  void say(std::string text) override { said.push_back(std::move(text)); }
  void stop() override { ++stops; }
  bool speaking() const override { return talking; }
  std::vector<std::string> said;
  int stops = 0;
  bool talking = false;
};

TEST(SoundFeedback, HandsTheVoiceWhatWasWrittenOrAskedOnlyWhenReadBackIsOn) {
  RecordingVoice voice;
  SoundFeedback on({.cues = true, .readBack = true}, nullptr, &voice);
  on.written("张三", "95");
  on.written("李四", "");
  on.waiting("王芳");
  on.undone("张三");
  on.failed();  // a cue only
  EXPECT_EQ(voice.said, (std::vector<std::string>{"张三，九十五", "李四", "王芳，请选择", "已撤销，张三"}));
  on.interrupt();
  EXPECT_EQ(voice.stops, 1);
  EXPECT_FALSE(on.audible());
  voice.talking = true;
  EXPECT_TRUE(on.audible());

  RecordingVoice quiet;
  quiet.talking = true;
  SoundFeedback off({.cues = true, .readBack = false}, nullptr, &quiet);
  off.written("张三", "95");
  off.waiting("王芳");
  off.interrupt();
  EXPECT_TRUE(quiet.said.empty());
  EXPECT_EQ(quiet.stops, 0);
  EXPECT_FALSE(off.audible());  // the voice is not the program's while read-back is off
}

std::vector<std::int16_t> readSamples(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// The strongest cue pitch in each 50 ms of `pcm` that holds one, in order; a
// cue is one until 150 ms without any (the waiting cue's two tones are one).
std::vector<Cue> cuesHeard(std::span<const std::int16_t> pcm) {
  std::vector<Cue> out;
  constexpr int kNone = -1;
  int last = kNone;
  int quiet = 0;
  constexpr std::size_t kWindow = kSoundRate / 20;
  for (std::size_t at = 0; at + kWindow <= pcm.size(); at += kWindow) {
    int heard = kNone;
    double best = 0.02;
    for (const Cue c : kCues) {
      if (const double level = toneLevel(pcm.subspan(at, kWindow), kSoundRate, cueFrequency(c)); level > best) {
        best = level;
        heard = static_cast<int>(c);
      }
    }
    if (heard == kNone) {
      if (++quiet >= 3) last = kNone;
      continue;
    }
    quiet = 0;
    if (heard != last) out.push_back(static_cast<Cue>(heard));
    last = heard;
  }
  return out;
}

TEST(SoundFeedback, PlaysEachCueOnTheOutputDeviceAndSaysWhenTheFirstSampleLeft) {
  testing::TempDir dir;
  testing::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  testing::ScopedEnv file("SDL_DISKAUDIOFILE", (dir / "out.raw").string());
  {
    Result<std::unique_ptr<SoundOutput>> output = SoundOutput::open();
    ASSERT_TRUE(output) << output.error().message();
    SoundFeedback feedback({.cues = true, .readBack = false}, output->get(), nullptr);
    for (const Cue c : kCues) {
      std::atomic<bool> started{false};
      feedback.onNextCueStarted([&] { started = true; });
      switch (c) {
        case Cue::Written: feedback.written("张三", "95"); break;
        case Cue::Waiting: feedback.waiting("王芳"); break;
        case Cue::Failed: feedback.failed(); break;
      }
      testing::eventually([&] { return started.load(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(400));  // played out, with silence after
    }
  }
  EXPECT_EQ(cuesHeard(readSamples(dir / "out.raw")), (std::vector<Cue>{Cue::Written, Cue::Waiting, Cue::Failed}));
}

TEST(SoundFeedback, CuesOffPlaysNothing) {
  testing::TempDir dir;
  testing::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  testing::ScopedEnv file("SDL_DISKAUDIOFILE", (dir / "out.raw").string());
  {
    Result<std::unique_ptr<SoundOutput>> output = SoundOutput::open();
    ASSERT_TRUE(output) << output.error().message();
    SoundFeedback feedback({.cues = false, .readBack = false}, output->get(), nullptr);
    feedback.written("张三", "95");
    feedback.failed();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const std::vector<std::int16_t> pcm = readSamples(dir / "out.raw");
  EXPECT_FALSE(pcm.empty());  // the device ran
  EXPECT_TRUE(std::ranges::all_of(pcm, [](std::int16_t s) { return s == 0; }));
}

#ifndef _WIN32
// The teacher reads why in Chinese; the audio layer's "ALSA: Couldn't open
// audio device" goes to the program log only.
TEST(SoundOutput, WithoutSoundHardwareOpeningFailsInTheTeachersWords) {
  if (std::filesystem::exists("/dev/snd")) GTEST_SKIP() << "this machine has sound hardware";
  testing::ScopedEnv driver("SDL_AUDIODRIVER", "alsa");
  std::vector<std::string> logged;
  log::ScopedSink recorder([&](const log::Entry& e) { logged.emplace_back(e.text); });
  Result<std::unique_ptr<SoundOutput>> output = SoundOutput::open();
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(), "找不到扬声器或耳机");
  EXPECT_TRUE(std::ranges::any_of(logged, [](const std::string& line) {
    return line.starts_with("找不到扬声器或耳机：") && line.find("Couldn't open audio device") != std::string::npos;
  })) << ::testing::PrintToString(logged);
}
#endif

#ifndef _WIN32
TEST(EspeakVoice, RendersMandarinSpeechOfTheTextGiven) {
  const Result<std::vector<std::int16_t>> a = renderSpeech("张三，九十五");
  ASSERT_TRUE(a) << a.error().message();
  const double seconds = static_cast<double>(a->size()) / kSoundRate;
  EXPECT_GT(seconds, 0.8);  // five syllables and a pause
  EXPECT_LT(seconds, 5.0);
  double energy = 0;
  for (const std::int16_t s : *a) energy += static_cast<double>(s) * s;
  EXPECT_GT(std::sqrt(energy / a->size()), 500.0);  // speech, not silence

  const Result<std::vector<std::int16_t>> shorter = renderSpeech("张三");
  ASSERT_TRUE(shorter);
  EXPECT_LT(shorter->size() * 3 / 2, a->size());
}
#endif

}  // namespace
}  // namespace quorvel
