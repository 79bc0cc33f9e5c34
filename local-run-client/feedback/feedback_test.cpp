/*
 * Exercises the sounds of a run from the bottom up: the rendered cue samples, the sentences for
 * the voice, SoundFeedback, which passes them on as the switches allow, and SoundDevices, which
 * opens the output and the voice when a switch needs them. RecordingVoice takes the voice's place
 * where only the words matter. Tests of real output point SDL at its disk driver through the
 * environment before opening, let the cues play into a raw file, and look for their pitches once
 * the output is gone. The espeak tests render speech straight into samples and are built only off
 * Windows.
 */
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
#include "feedback/sound_devices.h"
#include "feedback/sound_feedback.h"
#include "feedback/voice.h"
#include "support/recording_events.h"
#include "support/recording_voice.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tone_level.h"
#include "utils/log.h"
#ifndef _WIN32
#include "feedback/espeak_render.h"
#endif

namespace quorvel {
namespace {

using testing::RecordingVoice;
using testing::toneLevel;
// The playback test plays the cues in this order and expects to hear them in the same one.
constexpr Cue kCues[] = {Cue::Written, Cue::Waiting, Cue::Failed};

TEST(CueTones, EachCueIsQuietClickFreeAndHeardAtItsOwnPitchOnly) {
  for (const Cue cue : kCues) {
    SCOPED_TRACE(static_cast<int>(cue));
    const std::vector<std::int16_t> pcm = renderCue(cue, kSoundRate);
    ASSERT_FALSE(pcm.empty());
    EXPECT_LT(pcm.size(), static_cast<std::size_t>(kSoundRate / 2));  // short
    // With a projection, max returns the sample itself and not its absolute value, so the loudest
    // may be negative and abs is taken again below.
    const auto loudest = std::ranges::max(pcm, {}, [](std::int16_t s) { return std::abs(s); });
    // The limits are 6553 and 1638; a cue at 0.12 of full scale peaks near 3932, between the two.
    EXPECT_LE(std::abs(loudest), 32767 / 5);   // quiet
    EXPECT_GE(std::abs(loudest), 32767 / 20);  // but there
    EXPECT_LE(std::abs(pcm.front()), 200);     // faded in and out
    EXPECT_LE(std::abs(pcm.back()), 200);
    for (const Cue other : kCues) {
      // The cue's own pitch must come out at least five times as strong as either of the others,
      // or the cues could not be told apart by ear.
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
  // The zeros are the hard part: one inside a number is spoken (105), a closing one is not (110).
  // 10 to 19 start without 一, yet 110 has it. Digits after the point are said one by one, so 88.05
  // ends in 零五.
  const struct {
    std::string_view value, spoken;
  } cases[] = {
      {"95", "九十五"},
      {"0", "零"},
      {"7", "七"},
      {"10", "十"},
      {"15", "十五"},
      {"20", "二十"},
      {"100", "一百"},
      {"105", "一百零五"},
      {"110", "一百一十"},
      {"150", "一百五十"},
      {"92.5", "九十二点五"},
      {"88.05", "八十八点零五"},
      // Anything that is no plain score is said as it stands.
      {"✔️", "✔️"},
      {"1e3", "1e3"},
      {"1234", "1234"},
      {"9.", "9."},
      {".5", ".5"},
      {"-3", "-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(spokenNumber(c.value), c.spoken);
  }
  // Name and value are joined by a full-width comma, which has to go when there is no value.
  EXPECT_EQ(readBackText("张三", "95"), "张三，九十五");
  EXPECT_EQ(readBackText("张三", ""), "张三");  // symbol mode
  EXPECT_EQ(questionText("张三"), "张三，请选择");
  EXPECT_EQ(undoText("张三"), "已撤销，张三");
}

// A name or value of any length is said only up to 24 characters.
TEST(ReadBackText, SaysNoMoreThanANameOrAMarkCanBe) {
  // Each of these characters takes three bytes in UTF-8, so a limit of 24 counted in bytes would
  // leave only 8 of them and fail the first case.
  std::string longest;
  for (int i = 0; i < 24; ++i) longest += "长";
  std::string endless;
  for (int i = 0; i < 300000; ++i) endless += "长";
  // Far too long for a plain score, so it stays digits and is cut to 24 of them.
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

TEST(SoundFeedback, HandsTheVoiceWhatWasWrittenOrAskedOnlyWhenReadBackIsOn) {
  RecordingVoice voice;
  // There is no sound output here: the voice must get its sentences even though the cues have
  // nowhere to play.
  SoundFeedback on({.cues = true, .readBack = true}, nullptr, &voice);
  on.written("张三", "95");
  on.written("李四", "");
  on.waiting("王芳");
  on.undone("张三");
  on.failed();  // a cue only
  EXPECT_EQ(voice.said(), (std::vector<std::string>{"张三，九十五", "李四", "王芳，请选择", "已撤销，张三"}));
  EXPECT_TRUE(on.audible());
  on.interrupt();
  EXPECT_EQ(voice.stops(), 1);
  EXPECT_FALSE(on.audible());

  RecordingVoice quiet;
  // Given to the voice directly, past the feedback, so that the voice is busy with something the
  // feedback never said. It is the one entry counted below, and interrupt must leave it alone.
  quiet.say("别的程序在说话");
  SoundFeedback off({.cues = true, .readBack = false}, nullptr, &quiet);
  off.written("张三", "95");
  off.waiting("王芳");
  off.interrupt();
  EXPECT_EQ(quiet.said().size(), 1u);
  EXPECT_EQ(quiet.stops(), 0);
  EXPECT_FALSE(off.audible());  // the voice is not the program's while read-back is off
}

// The teacher notices the class hears the marks: switched off, the read-back
// stops in the middle of what it says, and says nothing more.
TEST(SoundFeedback, ReadBackSwitchedOffDuringARunStopsAtOnce) {
  RecordingVoice voice;
  SoundFeedback feedback({.cues = true, .readBack = true}, nullptr, &voice);
  feedback.written("张三", "95");
  ASSERT_TRUE(feedback.audible());
  feedback.choose({.cues = true, .readBack = false});
  EXPECT_EQ(voice.stops(), 1);
  EXPECT_FALSE(feedback.audible());
  feedback.written("李四", "80");
  // Stopping belongs to the change from on to off; the count of stops must stay at 1 when the same
  // choice comes again.
  feedback.choose({.cues = true, .readBack = false});  // no change: nothing to stop
  EXPECT_EQ(voice.stops(), 1);
  feedback.choose({.cues = true, .readBack = true});
  feedback.written("王五", "70");
  // 李四 was written while the read-back was off and must not be caught up on when it is switched on
  // again.
  EXPECT_EQ(voice.said(), (std::vector<std::string>{"张三，九十五", "王五，七十"}));
}

// The openers of a computer with or without a speaker and a Chinese voice,
// and what the devices told.
struct DevicesSeen {
  // A speaker is SDL's disk driver, which writes what it plays to a file.
  testing::TempDir dir;
  // Both variables must be set before an output is opened. Members are initialised in the order
  // they are declared, so dir has to stay above file, which takes its path from it.
  testing::ScopedEnv driver{"SDL_AUDIODRIVER", "disk"};
  testing::ScopedEnv file{"SDL_DISKAUDIOFILE", (dir / "out.raw").string()};
  bool speaker = true;
  bool chineseVoice = true;
  int outputsTried = 0;
  int voicesTried = 0;
  RecordingVoice* voice = nullptr;  // the one opened, while the devices live
  // What the voice opener was given to report a failure with; a test calls it to make the voice
  // break down.
  VoiceFailed breakVoice;
  std::vector<std::string> warned;
  int changes = 0;

  // The closures keep `this`, so a DevicesSeen must outlive the SoundDevices made from it and must
  // not move; the tests declare it first. speaker and chineseVoice are read at each call, so a
  // test may change them between two tries.
  SoundOpeners openers() {
    return {.output = [this]() -> Result<std::unique_ptr<SoundOutput>> {
              // Counted before the refusal, so that failed tries count as well.
              ++outputsTried;
              if (!speaker) return fail("找不到扬声器或耳机");
              return SoundOutput::open();
            },
            .voice = [this](SoundOutput&, VoiceFailed failed) -> Result<std::unique_ptr<Voice>> {
              ++voicesTried;
              if (!chineseVoice) return fail("没有普通话语音");
              breakVoice = std::move(failed);
              auto opened = std::make_unique<RecordingVoice>();
              // Kept before ownership passes to the caller; the pointer is good only as long as
              // the voice lives there.
              voice = opened.get();
              return opened;
            },
            .warn = [this](std::string_view line) { warned.emplace_back(line); },
            .missingChanged = [this] { ++changes; }};
  }
};

TEST(SoundDevices, WhatCannotSoundIsToldOnceAndKeptAsTheSwitchsReason) {
  // missing holds the reason for the cues first and for the read-back second. Without a speaker
  // both get the speaker's reason and the voice is not even tried, since its opener needs an
  // output.
  const struct Case {
    std::string what;
    bool speaker, chineseVoice;
    FeedbackChoice choice;
    SoundsMissing missing;
    std::vector<std::string> warned;
    int outputsTried, voicesTried;
  } cases[] = {
      {"both off: nothing is opened", false, false, {.cues = false, .readBack = false}, {}, {}, 0, 0},
      {"no speaker",
       false,
       true,
       {.cues = true, .readBack = true},
       {"找不到扬声器或耳机", "找不到扬声器或耳机"},
       {"没有可用的音频输出设备，提示音和语音播报已关闭：找不到扬声器或耳机"},
       1,
       0},
      {"a speaker, no Chinese voice",
       true,
       false,
       {.cues = true, .readBack = true},
       {"", "电脑上没有可用的中文语音"},
       {"语音播报不可用：没有普通话语音"},
       1,
       1},
      {"a speaker, the voice not wanted yet", true, false, {.cues = true, .readBack = false}, {}, {}, 1, 0},
      {"everything there", true, true, {.cues = true, .readBack = true}, {}, {}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DevicesSeen seen;
    seen.speaker = c.speaker;
    seen.chineseVoice = c.chineseVoice;
    SoundDevices devices(seen.openers());
    devices.choose(c.choice);
    devices.choose(c.choice);  // saved again: nothing new is tried
    EXPECT_EQ(devices.missing(), c.missing);
    EXPECT_EQ(seen.warned, c.warned);
    // However often the choice is saved, a change is told once, and not at all when nothing is
    // missing.
    EXPECT_EQ(seen.changes, c.missing == SoundsMissing{} ? 0 : 1);
    EXPECT_EQ(seen.outputsTried, c.outputsTried);
    EXPECT_EQ(seen.voicesTried, c.voicesTried);

    // At the next start (or page load) what was missing is looked for again, and told no more.
    devices.choose(c.choice, true);
    // An output that opened is kept, so its count stays; one that failed is tried once more, 1
    // becoming 2. With both switches off the count is 0 and stays 0.
    EXPECT_EQ(seen.outputsTried, c.outputsTried * (c.speaker ? 1 : 2));
    EXPECT_EQ(seen.warned, c.warned);
  }
}

TEST(SoundDevices, ASpeakerPluggedInIsFoundAtTheNextTryAndTheSwitchesComeBack) {
  DevicesSeen seen;
  seen.speaker = false;
  SoundDevices devices(seen.openers());
  devices.choose({.cues = true, .readBack = true});
  ASSERT_EQ(devices.missing().cues, "找不到扬声器或耳机");
  seen.speaker = true;
  // The second argument asks for another look; the same choice without it would try nothing new.
  devices.choose({.cues = true, .readBack = true}, true);
  EXPECT_EQ(devices.missing(), SoundsMissing{});
  // One change when the speaker was found missing, one when the reasons were cleared.
  EXPECT_EQ(seen.changes, 2);
  ASSERT_NE(seen.voice, nullptr);
  devices.feedback()->written("张三", "95");
  EXPECT_EQ(seen.voice->said(), std::vector<std::string>{"张三，九十五"});
}

TEST(SoundDevices, SwitchesTurnedOnLaterOpenWhatTheyNeedThenAndTheRunsFeedbackFollows) {
  DevicesSeen seen;
  SoundDevices devices(seen.openers());
  // Taken before any device is open: a run keeps this one object, and what is opened or switched
  // later has to reach it there.
  const std::shared_ptr<SoundFeedback> run = devices.feedback();  // as a run holds it
  devices.choose({.cues = false, .readBack = false});
  EXPECT_EQ(seen.outputsTried, 0);
  // Both switches are off, so this name must not turn up in what the voice said below.
  run->written("张三", "95");

  devices.choose({.cues = false, .readBack = true});
  EXPECT_EQ(devices.feedback(), run);
  ASSERT_NE(seen.voice, nullptr);
  run->written("李四", "80");
  EXPECT_EQ(seen.voice->said(), std::vector<std::string>{"李四，八十"});
  devices.choose({.cues = false, .readBack = false});
  EXPECT_EQ(seen.voice->stops(), 1);
  run->written("王五", "70");
  EXPECT_EQ(seen.voice->said().size(), 1u);
}

TEST(SoundDevices, AVoiceThatBreaksDownTurnsTheReadBackOffWithItsReason) {
  DevicesSeen seen;
  SoundDevices devices(seen.openers());
  devices.choose({.cues = true, .readBack = true});
  ASSERT_TRUE(seen.breakVoice);
  seen.breakVoice(Error("语音合成失败"));
  // The switch shows a fixed reason and the engine's own message goes only to the warning. The
  // cues keep their empty reason, as the output still works.
  EXPECT_EQ(devices.missing(), (SoundsMissing{"", "语音播报出错，已关闭"}));
  EXPECT_EQ(seen.warned, std::vector<std::string>{"语音播报已关闭：语音合成失败"});
  EXPECT_EQ(seen.changes, 1);
}

std::vector<std::int16_t> readSamples(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Two bytes make one sample, in the machine's own byte order; an odd last byte is dropped. A
  // file that cannot be opened gives no samples.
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
  // Windows do not overlap, and a rest shorter than 50 ms at the end is not looked at.
  for (std::size_t at = 0; at + kWindow <= pcm.size(); at += kWindow) {
    int heard = kNone;
    // A window whose pitches all stay at or below this level counts as silence. Each stronger
    // pitch raises the bar, so the strongest one wins.
    double best = 0.02;
    for (const Cue c : kCues) {
      if (const double level = toneLevel(pcm.subspan(at, kWindow), kSoundRate, cueFrequency(c)); level > best) {
        best = level;
        heard = static_cast<int>(c);
      }
    }
    if (heard == kNone) {
      // Three windows make the 150 ms. The 70 ms gap of the waiting cue holds at most one whole
      // window, so the run Waiting, none, Waiting gives one cue, while the same cue played again
      // after a real pause is counted again.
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
    // Holds a bare pointer to the output, so it is declared after it and destroyed before it.
    SoundFeedback feedback({.cues = true, .readBack = false}, output->get(), nullptr);
    for (const Cue c : kCues) {
      std::atomic<bool> started{false};
      // Set before the cue is asked for, since a cue could otherwise start with nobody listening.
      // The flag is atomic because the callback may come from another thread than the one waiting.
      feedback.onNextCueStarted([&] { started = true; });
      switch (c) {
        case Cue::Written: feedback.written("张三", "95"); break;
        case Cue::Waiting: feedback.waiting("王芳"); break;
        case Cue::Failed: feedback.failed(); break;
      }
      testing::eventually([&] { return started.load(); });
      // The longest cue lasts 250 ms, which leaves some 150 ms of silence before the next one.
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
    // Longer than either cue would last, so one played by mistake would be in the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const std::vector<std::int16_t> pcm = readSamples(dir / "out.raw");
  EXPECT_FALSE(pcm.empty());  // the device ran
  // all_of also holds for an empty range; without the check above, a device that never ran would
  // pass as silent.
  EXPECT_TRUE(std::ranges::all_of(pcm, [](std::int16_t s) { return s == 0; }));
}

#ifndef _WIN32
// The teacher reads why in Chinese; the audio layer's "ALSA: Couldn't open
// audio device" goes to the program log only.
TEST(SoundOutput, WithoutSoundHardwareOpeningFailsInTheTeachersWords) {
  // With a sound card ALSA could open and there would be no failure to look at.
  if (std::filesystem::exists("/dev/snd")) GTEST_SKIP() << "this machine has sound hardware";
  testing::ScopedEnv driver("SDL_AUDIODRIVER", "alsa");
  std::vector<std::string> logged;
  // Must be in place before the open, whose log line it is to catch, and declared after `logged`,
  // which it writes to.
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
  // The root mean square of the samples, on a scale where full level is 32767.
  EXPECT_GT(std::sqrt(energy / a->size()), 500.0);  // speech, not silence

  const Result<std::vector<std::int16_t>> shorter = renderSpeech("张三");
  ASSERT_TRUE(shorter);
  // Two syllables must take less than two thirds of the time of the longer text, which shows that
  // the length follows the text.
  EXPECT_LT(shorter->size() * 3 / 2, a->size());
}

// How loud a short sound is to the ear: the largest mean square over 400 ms,
// in decibels of full scale; a shorter sound counts with the silence around it.
double loudness(std::span<const std::int16_t> pcm) {
  constexpr std::size_t kWindow = kSoundRate * 2 / 5;
  constexpr std::size_t kHop = kSoundRate / 20;
  double loudest = 0;
  // The first window is measured even when the sound is shorter than 400 ms; later ones only when
  // they fit whole.
  for (std::size_t at = 0; at == 0 || at + kWindow <= pcm.size(); at += kHop) {
    double energy = 0;
    for (const std::int16_t s : pcm.subspan(at, std::min(kWindow, pcm.size() - at)))
      energy += static_cast<double>(s) * s;
    // Divided by the full window and not by the samples present: a 90 ms cue counts as 90/400 of
    // its own power, about 6.5 dB less. Silence would give minus infinity below.
    loudest = std::max(loudest, energy / kWindow);
  }
  return 10 * std::log10(loudest / (32768.0 * 32768.0));
}

// The voice used to be about seven times the cues' level (at its peaks):
// the read-back drowned the cue before it.
TEST(EspeakVoice, AReadBackIsAboutAsLoudAsTheCues) {
  // Starting values beyond what a cue can reach, since 0 dB is full scale, so the first cue
  // replaces both.
  double quietestCue = 0, loudestCue = -200;
  for (const Cue c : kCues) {
    const double level = loudness(renderCue(c, kSoundRate));
    quietestCue = std::min(quietestCue, level);
    loudestCue = std::max(loudestCue, level);
  }
  // One or more of each kind of sentence: a score, an undo and a question. Every one must lie
  // within 1 dB of the range the three cues span, which holds kSpeechGain to its purpose.
  for (const std::string_view text : {"张三，九十五", "欧阳娜娜，一百", "已撤销，张三", "王芳，请选择"}) {
    SCOPED_TRACE(text);
    const Result<std::vector<std::int16_t>> speech = renderSpeech(text);
    ASSERT_TRUE(speech) << speech.error().message();
    const double level = loudness(*speech);
    EXPECT_GE(level, quietestCue - 1.0);
    EXPECT_LE(level, loudestCue + 1.0);
  }
}
#endif

}  // namespace
}  // namespace quorvel
