#pragma once
// The fixed settings of the two speech engines, as records for the speech
// library. Each object owns the texts its record points into, so it must
// outlive the library call it is passed to and cannot be copied or moved.

#include <string>

#include "platform/sherpa/c_api.h"

namespace quorvel {

inline constexpr const char* kVadModelFile = "silero_vad.onnx";
inline constexpr const char* kRecognizerModelFile = "model.int8.onnx";
inline constexpr const char* kTokensFile = "tokens.txt";

inline constexpr int kSpeechSampleRate = 16000;
// Seconds of audio the detector keeps for utterances not yet taken.
inline constexpr float kVadBufferSeconds = 30.0f;

// Model paths are the folder, "/" and the file name, joined as text.
std::string modelPath(const std::string& modelDir, const char* fileName);

class VadSettings {
 public:
  VadSettings(const std::string& modelDir, float threshold);
  VadSettings(const VadSettings&) = delete;
  VadSettings& operator=(const VadSettings&) = delete;

  const std::string& modelFile() const { return model_; }
  SherpaOnnxVadModelConfig& record() { return record_; }

 private:
  std::string model_;
  SherpaOnnxVadModelConfig record_{};
};

class RecognizerSettings {
 public:
  explicit RecognizerSettings(const std::string& modelDir);
  RecognizerSettings(const RecognizerSettings&) = delete;
  RecognizerSettings& operator=(const RecognizerSettings&) = delete;

  const std::string& modelFile() const { return model_; }
  const std::string& tokensFile() const { return tokens_; }
  SherpaOnnxOfflineRecognizerConfig& record() { return record_; }

 private:
  std::string model_;
  std::string tokens_;
  SherpaOnnxOfflineRecognizerConfig record_{};
};

}  // namespace quorvel
