/*
 * Stores each emitted name and payload in order behind one mutex, the payload as a fresh parse of
 * its dumped text, so that a test can copy the list while other threads still add to it.
 */
#pragma once
// Records the events the update sends, from any thread.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/events.h"

namespace quorvel::testing {

class EventRecorder : public EventSink {
 public:
  void emit(std::string_view name, const json::Value& payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(name), nlohmann::json::parse(payload.dump()));
  }
  std::vector<std::pair<std::string, nlohmann::json>> all() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace quorvel::testing
