#pragma once
// A shell context that records the events the program sends to the page, for
// tests of everything that talks to the page; the window operations do nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/events.h"
#include "platform/shell/shell.h"

namespace quorvel::testing {

struct RecordedEvent {
  std::string name;
  json::Value payload;
};

class RecordingEvents : public shell::Context {
 public:
  // Called for every event after it is recorded, on the sender's thread.
  std::function<void(const RecordedEvent&)> onEvent;

  void emit(std::string_view name, const json::Value& payload) override {
    RecordedEvent e{std::string(name), payload};
    {
      std::lock_guard lock(mu_);
      events_.push_back(e);
    }
    if (onEvent) onEvent(e);
  }
  void showWindow() override {}
  void unminimiseWindow() override {}
  void setAlwaysOnTop(bool) override {}
  void quit() override {}

  std::vector<RecordedEvent> all() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<json::Value> named(std::string_view name) const {
    std::vector<json::Value> out;
    for (const auto& e : all()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  // The log lines as "level: message".
  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const auto& p : named(kEventLog)) {
      out.push_back(p["level"].get<std::string>() + ": " + p["message"].get<std::string>());
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<RecordedEvent> events_;
};

// Waits (briefly) until `done` holds; the test fails when it never does.
template <typename F>
void eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition never held";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace quorvel::testing
