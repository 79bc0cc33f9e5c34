#pragma once
// A voice that keeps what it was asked to say and how often it was stopped,
// in place of the system's speech synthesiser.

#include <mutex>
#include <string>
#include <vector>

#include "feedback/voice.h"

namespace quorvel::testing {

class RecordingVoice final : public Voice {
 public:
  void say(std::string text) override {
    std::lock_guard lock(mu_);
    said_.push_back(std::move(text));
    talking_ = true;
  }
  void stop() override {
    std::lock_guard lock(mu_);
    ++stops_;
    talking_ = false;
  }
  bool speaking() const override {
    std::lock_guard lock(mu_);
    return talking_;
  }

  std::vector<std::string> said() const {
    std::lock_guard lock(mu_);
    return said_;
  }
  int stops() const {
    std::lock_guard lock(mu_);
    return stops_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> said_;
  int stops_ = 0;
  bool talking_ = false;  // from a text until it is stopped
};

}  // namespace quorvel::testing
