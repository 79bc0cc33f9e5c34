#pragma once
// Runs the page's calls of bound operations, each on a thread of its own so
// that a slow operation never blocks the page or the other calls.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/shell/shell.h"

namespace quorvel::shell {

class CallDispatcher {
 public:
  // The JSON text of the result, or the error text for the page.
  using Done = std::function<void(Result<std::string> result)>;

  explicit CallDispatcher(const std::vector<Binding>& bindings);
  // Waits for the calls still running.
  ~CallDispatcher();
  CallDispatcher(const CallDispatcher&) = delete;
  CallDispatcher& operator=(const CallDispatcher&) = delete;

  // Parses `request` ({"name": ..., "args": [...]}) and runs the operation;
  // `done` is called once, on the call's thread.
  void call(const std::string& request, Done done);
  // The same for a request already parsed; its arguments are moved, not copied.
  void call(json::Value request, Done done);

  void waitIdle();

 private:
  // Shared with the call threads, which may still be leaving when the
  // dispatcher goes.
  struct Running {
    std::mutex mu;
    std::condition_variable idle;
    int count = 0;
  };

  std::map<std::string, Operation, std::less<>> ops_;
  std::shared_ptr<Running> running_ = std::make_shared<Running>();
};

}  // namespace quorvel::shell
