// The speech engines with the real library, the Silero model and a synthetic
// recognition model.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "speech/speech_engine_config.h"
#include "speech/speech_recognition.h"
#include "support/speech_fixtures.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {
namespace fs = std::filesystem;
using testing::SpeechFixtures;
using testing::speechFixtures;
using testing::TempDir;
using testing::writeText;

// The same as the detector's window_size, so each call hands over exactly one window.
constexpr std::size_t kBlock = 512;

// The engines read their settings through the callback each time, so a test changes them by
// replacing `current`, which is null until setSensitivity is called. The members the engines refer
// to are declared before them, and so outlive them.
class SpeechEnginesTest : public ::testing::Test {
 protected:
  const SpeechFixtures& fx = speechFixtures();
  std::string modelDir = fx.modelDir.string();
  std::mutex startStopMu;
  std::shared_ptr<const AppConfig> current;
  SpeechEngines engines{[this] { return current; }, startStopMu};

  // Starts from the defaults and changes one value. A detector that is already built stays as it
  // is until the next InitVAD or EnsureVAD.
  void setSensitivity(std::int64_t s) {
    AppConfig c = defaultAppConfig();
    c.Sensitivity = s;
    current = std::make_shared<const AppConfig>(c);
  }

  // Feeds `audio` in detector blocks and takes every utterance as it finishes.
  std::vector<SpeechSegment> detect(std::span<const float> audio) {
    // Fetched on every call, because a rebuild or release replaces the detector.
    VoiceDetector* vad = engines.vad();
    std::vector<SpeechSegment> found;
    // A tail shorter than a block is not fed: of 1300 samples, two blocks go in and 276 are left
    // out.
    for (std::size_t at = 0; at + kBlock <= audio.size(); at += kBlock) {
      vad->AcceptWaveform(audio.subspan(at, kBlock));
      while (!vad->Empty()) {
        // Front only looks at the oldest utterance; without Pop the loop would not end.
        found.push_back(vad->Front());
        vad->Pop();
      }
    }
    return found;
  }

  // Start and length are enough to compare two runs without comparing the samples.
  static std::vector<std::pair<std::int64_t, std::size_t>> outline(const std::vector<SpeechSegment>& segments) {
    std::vector<std::pair<std::int64_t, std::size_t>> out;
    for (const auto& s : segments) out.emplace_back(s.start, s.samples.size());
    return out;
  }

  // Building prints the sensitivity line; it is captured and dropped so that it does not clutter
  // the test output.
  Status initVadQuietly(const std::string& dir) {
    ::testing::internal::CaptureStdout();
    Status result = engines.InitVAD(dir);
    ::testing::internal::GetCapturedStdout();
    return result;
  }
};

TEST_F(SpeechEnginesTest, DetectorCutsSpeechWithPausesIntoItsUtterancesInTimeOrder) {
  ASSERT_TRUE(initVadQuietly(modelDir));
  const auto segments = detect(fx.pauses);
  // Must stop the test on a mismatch, because the loop uses the same index for both lists.
  ASSERT_EQ(segments.size(), fx.utterances.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& s = segments[i];
    const auto [first, last] = fx.utterances[i];
    // The detector opens a little before the speech and closes after it.
    EXPECT_GE(s.start, first - 16000 / 2);
    // At 16000 samples a second, the start may lie up to half a second before the speech and a
    // tenth of a second after its beginning.
    EXPECT_LE(s.start, first + 16000 / 10);
    // The end may come at most half a second before the last speech sample, so no utterance is cut
    // short.
    EXPECT_GE(s.start + static_cast<std::int64_t>(s.samples.size()), last - 16000 / 2);
    // The copy is the audio itself.
    ASSERT_LE(s.start + static_cast<std::int64_t>(s.samples.size()), static_cast<std::int64_t>(fx.pauses.size()));
    // The start counts samples from the first one fed, so it serves directly as an index into the
    // audio.
    EXPECT_TRUE(std::equal(s.samples.begin(), s.samples.end(), fx.pauses.begin() + s.start));
  }
  // With nothing waiting, Front gives a segment without samples.
  EXPECT_TRUE(engines.vad()->Front().samples.empty());
  engines.vad()->Pop();  // nothing waits: harmless
}

TEST_F(SpeechEnginesTest, EnsureWithUnchangedSensitivityOnlyResetsAndWithANewOneRebuilds) {
  setSensitivity(50);
  ASSERT_TRUE(initVadQuietly(modelDir));
  const auto firstPass = outline(detect(fx.pauses));
  ASSERT_EQ(firstPass.size(), 3u);
  // Half an utterance left in the detector must not leak into the next run.
  engines.vad()->AcceptWaveform(std::span(fx.pauses).subspan(fx.utterances[0].first, 8 * kBlock));

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(engines.EnsureVAD(modelDir));
  // A rebuild would print the sensitivity line, so silence shows that the detector was kept.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // Equal starts also show that the sample count began again at zero.
  EXPECT_EQ(outline(detect(fx.pauses)), firstPass);

  setSensitivity(80);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(engines.EnsureVAD(modelDir));
  // A higher sensitivity means a lower threshold: 50 gives 0.55, 80 gives 0.46.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[VAD] VAD 灵敏度: 80, 阈值: 0.46\n");
  EXPECT_EQ(engines.vadSensitivity(), 80);
  EXPECT_EQ(detect(fx.pauses).size(), 3u);
}

// `current` is still null here, so this is the path taken when no settings have been loaded.
TEST_F(SpeechEnginesTest, WithoutSettingsTheDetectorIsBuiltForFifty) {
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(engines.EnsureVAD(modelDir));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[VAD] VAD 灵敏度: 50, 阈值: 0.55\n");
  EXPECT_EQ(engines.vadSensitivity(), 50);
}

TEST_F(SpeechEnginesTest, RecognizerGivesTheModelsTextAndNothingForTooFewSamples) {
  ASSERT_TRUE(engines.InitSpeechRecognition(modelDir));
  const auto [first, last] = fx.utterances[1];
  // `last` is the index of the final speech sample, hence the + 1 for the end of the range.
  const std::span utterance(fx.pauses.begin() + first, fx.pauses.begin() + last + 1);
  EXPECT_EQ(engines.recognizeSegment(utterance), fx.modelText);
  // Lists too short for one stacked feature frame never reach the library.
  for (std::size_t n : {0, 1, 1000, 1359}) {
    // These lists give an empty text, not an error; 1359 is the longest that is still refused.
    EXPECT_EQ(engines.recognizeSegment(std::vector<float>(n, 0.01f)), "") << n;
  }
  // One sample more, 85ms of audio, is the shortest list that reaches the model.
  EXPECT_NE(engines.recognizeSegment(std::vector<float>(1360, 0.01f)), "");
  // Kept across runs: a second utterance on the same recogniser.
  EXPECT_EQ(engines.recognizeSegment(std::span(fx.pauses).first(16000)), fx.modelText);
}

TEST_F(SpeechEnginesTest, ReleaseFreesBothEngines) {
  ASSERT_TRUE(initVadQuietly(modelDir));
  ASSERT_TRUE(engines.InitSpeechRecognition(modelDir));
  engines.ReleaseEngines();
  EXPECT_EQ(engines.vad(), nullptr);
  EXPECT_FALSE(engines.hasRecognizer());
  // Zero means that no detector is built, so a later sensitivity cannot be taken for an unchanged
  // one.
  EXPECT_EQ(engines.vadSensitivity(), 0);
  ::testing::internal::CaptureStdout();
  // Recognising after a release is allowed: it prints a notice and gives no text.
  EXPECT_EQ(engines.recognizeSegment(fx.pauses), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "识别器未初始化，跳过识别\n");
}

// Broken model folders: each build fails with its message, the old engine is
// gone, and the process lives on.
TEST_F(SpeechEnginesTest, BrokenModelFilesFailTheBuildWithoutEndingTheProcess) {
  struct Case {
    const char* name;
    const char* file;  // broken in a copy of the good folder
    std::function<void(const fs::path&)> breakIt;
  };
  const auto garbage = [](const fs::path& p) { writeText(p, "this is not a model, only some text\n"); };
  const auto empty = [](const fs::path& p) { writeText(p, ""); };
  const auto missing = [](const fs::path& p) { fs::remove(p); };
  // Leaves something under the right name that exists but is not a regular file.
  const auto folder = [](const fs::path& p) {
    fs::remove(p);
    fs::create_directory(p);
  };
  // Half of a good model: its beginning is right, so a look at the first bytes alone would not
  // find the damage.
  const auto truncated = [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); };
  const Case cases[] = {
      {"detector missing", kVadModelFile, missing},
      {"detector empty", kVadModelFile, empty},
      {"detector garbage", kVadModelFile, garbage},
      {"detector truncated", kVadModelFile, truncated},
      {"detector is a folder", kVadModelFile, folder},
      {"recogniser missing", kRecognizerModelFile, missing},
      {"recogniser empty", kRecognizerModelFile, empty},
      {"recogniser garbage", kRecognizerModelFile, garbage},
      {"recogniser truncated", kRecognizerModelFile, truncated},
      {"tokens missing", kTokensFile, missing},
      {"tokens empty", kTokensFile, empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each case, so the damage of one does not reach the next or the shared
    // fixtures.
    TempDir dir;
    for (const auto& entry : fs::directory_iterator(fx.modelDir))
      fs::copy(entry.path(), dir / entry.path().filename().string());
    // The file to be broken decides which engine is built; the tokens file belongs to the
    // recogniser.
    const bool detector = std::string_view(c.file) == kVadModelFile;

    setSensitivity(50);
    // A good build comes first, so that the failure below has an old engine to remove.
    ASSERT_TRUE(detector ? initVadQuietly(dir.path().string()) : engines.InitSpeechRecognition(dir.path().string()));
    c.breakIt(dir / c.file);
    // Differs from the 50 of the good build, so the check below can tell which of the two is
    // recorded.
    setSensitivity(70);

    if (detector) {
      const Status built = initVadQuietly(dir.path().string());
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error().message(), "创建 VoiceActivityDetector 失败");
      ASSERT_NE(built.error().cause(), nullptr);
      // The outer message is general; the cause must name the path, so a user can find the broken
      // file.
      EXPECT_NE(built.error().cause()->message().find(dir.path().string()), std::string::npos);
      EXPECT_EQ(engines.vad(), nullptr);
      // The failed build does not record its 70; the value of the last successful build remains,
      // although the detector is gone.
      EXPECT_EQ(engines.vadSensitivity(), 50);
    } else {
      const Status built = engines.InitSpeechRecognition(dir.path().string());
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error().message(), "创建 OfflineRecognizer 失败");
      ASSERT_NE(built.error().cause(), nullptr);
      EXPECT_NE(built.error().cause()->message().find(dir.path().string()), std::string::npos);
      EXPECT_FALSE(engines.hasRecognizer());
    }
  }
}

// One model file is enough for getModelDir to choose the program folder. The missing detector
// model then shows up as an ordinary build error, not at the choice of folder.
TEST_F(SpeechEnginesTest, OnlyTokensInTheProgramFolderStillSelectItAndTheDetectorFails) {
  TempDir programFolder;
  fs::copy(fx.modelDir / kTokensFile, programFolder / kTokensFile);
  const std::string dir = getModelDir(programFolder.path());
  EXPECT_EQ(dir, programFolder.path().string());
  const Status built = initVadQuietly(dir);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().message(), "创建 VoiceActivityDetector 失败");
}

// With its debug switch on, the library prints the settings it read: every
// value must be where our declarations put it.
TEST_F(SpeechEnginesTest, LibraryReadsOurSettingsRecordsWhereWeWroteThem) {
#ifdef _WIN32
  // The Windows library prints through a C runtime of its own, whose standard
  // error this process cannot redirect; the declarations it reads are the same
  // on both systems and are checked by the Linux build.
  GTEST_SKIP() << "the library's own output cannot be captured here";
#endif
  // Built directly and not through SpeechEngines, because the debug switch must be set before the
  // library sees the record.
  RecognizerSettings recognizer(modelDir);
  recognizer.record().model_config.debug = 1;
  ::testing::internal::CaptureStderr();
  const auto* r = SherpaOnnxCreateOfflineRecognizer(&recognizer.record());
  const std::string recognizerLog = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(r, nullptr);
  SherpaOnnxDestroyOfflineRecognizer(r);
  // Besides the values we set, the list holds fields left at zero from other parts of the record.
  // If a declaration lacked a field or had one too many, later values would be printed in the
  // wrong places.
  for (const std::string& expected : {
           "sense_voice=OfflineSenseVoiceModelConfig(model=\"" + modelDir +
               "/model.int8.onnx\", language=\"zh\", use_itn=False)",
           "tokens=\"" + modelDir + "/tokens.txt\", num_threads=1, debug=True, provider=\"cpu\", model_type=\"\"",
           std::string("transducer=OfflineTransducerModelConfig(encoder_filename=\"\", decoder_filename=\"\""),
           std::string("decoding_method=\"greedy_search\""),
           std::string("blank_penalty=0, rule_fsts=\"\", rule_fars=\"\", hr=HomophoneReplacerConfig(lexicon=\"\""),
       }) {
    EXPECT_NE(recognizerLog.find(expected), std::string::npos) << expected << "\n" << recognizerLog;
  }

  // Sensitivity 50 gives the threshold that the log shows as 0.551515.
  VadSettings vad(modelDir, vadThreshold(50));
  vad.record().debug = 1;
  ::testing::internal::CaptureStderr();
  const auto* v = SherpaOnnxCreateVoiceActivityDetector(&vad.record(), kVadBufferSeconds);
  const std::string vadLog = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(v, nullptr);
  SherpaOnnxDestroyVoiceActivityDetector(v);
  // The ten_vad section is left zero and must be read as an empty model. The fields after it show
  // that its size matches too.
  for (const std::string& expected : {
           "silero_vad=SileroVadModelConfig(model=\"" + modelDir +
               "/silero_vad.onnx\", threshold=0.551515, min_silence_duration=0.4, min_speech_duration=0.2, "
               "max_speech_duration=60, window_size=512,",
           std::string("ten_vad=TenVadModelConfig(model=\"\""),
           std::string("sample_rate=16000, num_threads=1, provider=\"cpu\", debug=True)"),
       }) {
    EXPECT_NE(vadLog.find(expected), std::string::npos) << expected << "\n" << vadLog;
  }
}

}  // namespace
}  // namespace quorvel
