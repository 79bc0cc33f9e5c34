#pragma once
// Runs the page's calls of bound operations on a small pool of threads, so
// that a slow operation never blocks the page or the other calls, and a page
// that sends more than the pool can take gets errors, never a thread per call.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/shell.h"

namespace quorvel::shell {

struct CallLimits {
  std::size_t threads = 8;   // calls running at once
  std::size_t waiting = 64;  // calls queued behind them; more are refused
};

class CallDispatcher {
 public:
  // The JSON text of the result, or the error text for the page.
  using Done = std::function<void(Result<std::string> result)>;
  // Starts a thread running `work`; throws std::system_error when the system
  // has none to give.
  using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

  explicit CallDispatcher(const std::vector<Binding>& bindings, CallLimits limits = {},
                          ThreadStarter startThread = startStdThread);
  ~CallDispatcher() { finish(); }
  CallDispatcher(const CallDispatcher&) = delete;
  CallDispatcher& operator=(const CallDispatcher&) = delete;

  // Parses `request` ({"name": ..., "args": [...]}) and runs the operation.
  // `done` is called once: on a pool thread with the operation's result, or
  // on the calling thread when the call is refused.
  void call(const std::string& request, Done done);
  // The same for a request already parsed; its arguments are moved, not copied.
  void call(json::Value request, Done done);

  // Answers the calls still waiting with an error, waits for the running
  // ones and ends the pool; no `done` is called after it returns, and later
  // calls are refused. Called by the pool's owner before what the callbacks
  // reach goes away.
  void finish();

  static std::thread startStdThread(std::function<void()> work) { return std::thread(std::move(work)); }

 private:
  struct Call {
    // The operation and its name, kept by ops_, which never changes after construction.
    const std::pair<const std::string, Operation>* op;
    json::Value args;
    Done done;
  };

  void submit(Call call);
  // The loop of one pool thread.
  void work();

  std::map<std::string, Operation, std::less<>> ops_;
  const CallLimits limits_;
  const ThreadStarter startThread_;

  std::mutex mu_;                 // guards everything below
  std::condition_variable wake_;  // a call waits, or the pool ends
  std::deque<Call> waiting_;
  std::vector<std::thread> threads_;
  std::size_t idleThreads_ = 0;
  bool finished_ = false;
  bool toldNoThread_ = false;
};

}  // namespace quorvel::shell
