/*
 * Checks the parts of the speech code that need no real model: the threshold formula, the choice
 * of model folder, the message for missing files, the sensitivity fallback and the version check.
 * Most tests run a table of cases, and those about files prepare a fresh temporary folder for each
 * case. No engine is built here, but the version test does call the sherpa-onnx library.
 */
#include "speech/speech_recognition.h"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/app_dir.h"
#include "platform/sherpa/c_api.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {
using testing::TempDir;
using testing::writeText;

TEST(VadThreshold, FallsFromPointSevenToPointFourOverTheSensitivityRange) {
  // At sensitivity 1 nothing is subtracted, so the result is exactly 0.7f; the others are rounded
  // and need a tolerance.
  EXPECT_EQ(vadThreshold(1), 0.7f);
  EXPECT_NEAR(vadThreshold(50), 0.551515, 1e-6);
  EXPECT_NEAR(vadThreshold(100), 0.4, 1e-6);
  // Not clamped: out-of-range settings pass straight through the formula.
  EXPECT_NEAR(vadThreshold(0), 0.7030303, 1e-6);
  // 249 steps take off about 0.7545, so the threshold ends up below zero, near -0.0545.
  EXPECT_NEAR(vadThreshold(250), 0.7 - 0.3 * 249 / 99, 1e-5);
  EXPECT_GT(vadThreshold(20), vadThreshold(21));
}

// Only the names matter: an empty detector model or a folder with the right name selects the
// folder, while model.onnx is not one of the three names.
TEST(ModelDir, AnyOfTheThreeNamesInTheProgramFolderSelectsIt) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;
    bool selectsProgramFolder;
  };
  const Case cases[] = {
      {"no model file", [](const auto&) {}, false},
      {"other files only", [](const auto& d) { writeText(d / "model.onnx", "x"); }, false},
      {"only tokens.txt", [](const auto& d) { writeText(d / "tokens.txt", "<unk> 0\n"); }, true},
      {"only the detector model", [](const auto& d) { writeText(d / "silero_vad.onnx", ""); }, true},
      {"a folder named like the model", [](const auto& d) { std::filesystem::create_directory(d / "model.int8.onnx"); },
       true},
#ifndef _WIN32  // Wine has no symbolic links
      {"a dangling link", [](const auto& d) { std::filesystem::create_symlink(d / "gone", d / "tokens.txt"); }, true},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew in each round, so files from one case cannot select the folder in the next.
    TempDir dir;
    c.prepare(dir.path());
    EXPECT_EQ(getModelDir(dir.path()), c.selectsProgramFolder ? dir.path().string() : ".");
  }
}

// A dangling link counts as missing here though it selects the folder in the test above, because
// requireModelFiles follows links and getModelDir does not.
TEST(ModelFiles, MissingOnesAreNamedWithTheFolderTheyBelongIn) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;
    std::string missing;  // empty when nothing is
  };
  const Case cases[] = {
      {"all there",
       [](const auto& d) {
         writeText(d / "model.int8.onnx", "x");
         writeText(d / "tokens.txt", "x");
       },
       ""},
      {"none there", [](const auto&) {}, "model.int8.onnx、tokens.txt"},
      {"the second missing", [](const auto& d) { writeText(d / "model.int8.onnx", "x"); }, "tokens.txt"},
#ifndef _WIN32
      {"a dangling link",
       [](const auto& d) {
         writeText(d / "model.int8.onnx", "x");
         std::filesystem::create_symlink(d / "gone", d / "tokens.txt");
       },
       "tokens.txt"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir.path());
    // The message lists missing names in the order given here.
    const Status st = requireModelFiles(dir.path().string(), {"model.int8.onnx", "tokens.txt"});
    if (c.missing.empty()) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), fmt::format("缺少模型文件 {}，应放在文件夹 {}", c.missing, dir.path().string()));
    }
  }
  // "." stands for a program folder without any model file: that folder is where they belong.
  const Status st = requireModelFiles(".", {"no-such-model.onnx"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            fmt::format("缺少模型文件 no-such-model.onnx，应放在文件夹 {}", getAppDir().string()));
}

TEST(SpeechEngines, SensitivityComesFromTheCurrentSettingsWithFiftyAsDefault) {
  std::mutex startStopMu;
  std::shared_ptr<const AppConfig> current;
  // The lambda reads `current` by reference, so each assignment below changes what the same object
  // sees. It starts as null, the case without settings.
  SpeechEngines engines([&] { return current; }, startStopMu);
  EXPECT_EQ(engines.currentVadSensitivity(), 50);
  // Zero and negative values fall back to 50; large ones such as 250 pass unchanged.
  for (const auto& [configured, expected] : {std::pair{0, 50}, {-3, 50}, {1, 1}, {80, 80}, {250, 250}}) {
    AppConfig c = defaultAppConfig();
    c.Sensitivity = configured;
    current = std::make_shared<const AppConfig>(c);
    EXPECT_EQ(engines.currentVadSensitivity(), expected) << configured;
  }
}

TEST(SpeechEngines, WithoutRecognizerEveryUtteranceGivesEmptyTextAndALine) {
  std::mutex startStopMu;
  SpeechEngines engines([] { return nullptr; }, startStopMu);
  // Far more than the 1360 samples a recognition needs, so the empty text comes from the missing
  // recogniser and not from the length.
  const std::vector<float> samples(16000, 0.1f);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(engines.recognizeSegment(samples), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "识别器未初始化，跳过识别\n");
  EXPECT_EQ(engines.vad(), nullptr);
  EXPECT_FALSE(engines.hasRecognizer());
  EXPECT_EQ(engines.vadSensitivity(), 0);
}

TEST(SpeechLibrary, OnlyTheReleaseThisProgramIsBuiltForIsAccepted) {
  const Status loaded = checkSpeechLibraryVersion(SherpaOnnxGetVersionStr());
  // The message is evaluated only when the check fails, so error() is not read from a good status.
  EXPECT_TRUE(loaded.has_value()) << loaded.error().message();
  // The version the build pins, and one that only begins with it.
  const std::string pinned = sherpa::kSherpaOnnxVersion;
  // Kept in a variable because the table below stores only a pointer to its characters. A
  // comparison by prefix would accept it.
  const std::string longer = pinned + "0";
  // Null and an empty string are told apart: null is shown as 未知, an empty version as nothing.
  const std::pair<const char*, std::string> refused[] = {
      {"2.0.3", "语音识别库版本为 2.0.3，本程序需要 " + pinned},
      {longer.c_str(), "语音识别库版本为 " + longer + "，本程序需要 " + pinned},
      {"", "语音识别库版本为 ，本程序需要 " + pinned},
      {nullptr, "语音识别库版本为 未知，本程序需要 " + pinned},
  };
  for (const auto& [version, message] : refused) {
    const Status checked = checkSpeechLibraryVersion(version);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message(), message);
  }
}

}  // namespace
}  // namespace quorvel
