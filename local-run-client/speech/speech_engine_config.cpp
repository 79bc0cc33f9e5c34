#include "speech/speech_engine_config.h"

namespace quorvel {

std::string modelPath(const std::string& modelDir, const char* fileName) { return modelDir + "/" + fileName; }

VadSettings::VadSettings(const std::string& modelDir, float threshold) : model_(modelPath(modelDir, kVadModelFile)) {
  auto& silero = record_.silero_vad;
  silero.model = model_.c_str();
  silero.threshold = threshold;
  silero.min_silence_duration = 0.4f;
  silero.min_speech_duration = 0.2f;
  silero.window_size = 512;
  silero.max_speech_duration = 60.0f;
  record_.sample_rate = kSpeechSampleRate;
  record_.num_threads = 1;
  record_.provider = "cpu";
  record_.debug = 0;
  // The second detector section stays zero: not used.
}

RecognizerSettings::RecognizerSettings(const std::string& modelDir)
    : model_(modelPath(modelDir, kRecognizerModelFile)), tokens_(modelPath(modelDir, kTokensFile)) {
  // Everything not set here stays zero or empty, which selects the library's defaults.
  auto& model = record_.model_config;
  model.sense_voice.model = model_.c_str();
  model.sense_voice.language = "zh";
  model.sense_voice.use_itn = 0;
  model.tokens = tokens_.c_str();
  model.num_threads = 1;
  model.provider = "cpu";
  record_.decoding_method = "greedy_search";
}

}  // namespace quorvel
