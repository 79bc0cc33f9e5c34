/*
 * Runs the page's named operations on a pool of threads that grows on demand up to a limit. A
 * request is checked on the caller's thread, queued, then taken by a pool thread, which runs the
 * operation and hands over its outcome. The queue, the thread list, the idle count and the
 * finished flag are shared under one mutex. Each request is answered through its callback, run
 * outside that mutex, whether it was executed, refused or cancelled.
 */
#include "platform/shell/call_dispatcher.h"

#include <system_error>

#include "utils/log.h"

namespace quorvel::shell {
namespace {

constexpr std::string_view kFinished = "程序正在退出，请求未执行";

// A failure the operation returns is passed on unchanged. Writing the value out is inside the try
// as well, so an exception there is handled like one from the operation.
Result<std::string> runOperation(std::string_view name, const Operation& op, const json::Value& args) {
  try {
    auto result = op(args);
    if (!result) return propagate(result);
    return json::dump(*result);
  } catch (const std::exception& e) {
    // An operation must not take the program down with it. What went wrong,
    // in a library's words, is for the program log, not for the teacher.
    log::failure("页面操作 {} 出错: {}", name, e.what());
    return fail("程序内部出错，这次操作没有完成；详情已记入程序日志");
  }
}

}  // namespace

CallDispatcher::CallDispatcher(const std::vector<Binding>& bindings, CallLimits limits, ThreadStarter startThread)
    : limits_(limits), startThread_(std::move(startThread)) {
  for (const auto& b : bindings) ops_.emplace(b.name, b.op);
}

void CallDispatcher::call(const std::string& request, Done done) {
  auto parsed = json::parse(request);
  if (!parsed) {
    done(fail("无效的调用请求"));
    return;
  }
  call(std::move(*parsed), std::move(done));
}

void CallDispatcher::call(json::Value request, Done done) {
  if (!request.is_object() || !request.contains("name") || !request["name"].is_string()) {
    done(fail("无效的调用请求"));
    return;
  }
  const std::string name = request["name"].get<std::string>();
  // A request without "args" runs with an empty list.
  json::Value args = json::Value::array();
  if (const auto at = request.find("args"); at != request.end()) args = std::move(*at);
  if (!args.is_array()) {
    done(failf("{}: 参数必须是列表", name));
    return;
  }
  const auto it = ops_.find(name);
  if (it == ops_.end()) {
    done(failf("未知的操作: {}", name));
    return;
  }
  // The call carries a pointer to the entry in ops_, so entries must stay in place while calls are
  // queued or running.
  submit({&*it, std::move(args), std::move(done)});
}

void CallDispatcher::submit(Call call) {
  std::string_view refusal;
  {
    std::lock_guard lock(mu_);
    if (finished_) {
      refusal = kFinished;
    } else if (waiting_.size() >= limits_.waiting) {
      refusal = "页面请求过多，请稍后再试";
    } else {
      // A thread more only when every idle one already has a call coming.
      if (waiting_.size() >= idleThreads_ && threads_.size() < limits_.threads) {
        try {
          threads_.push_back(startThread_([this] { work(); }));
        } catch (const std::system_error&) {
          if (!toldNoThread_) log::warn("无法再启动处理页面请求的线程（已有 {} 个）", threads_.size());
          toldNoThread_ = true;
        }
      }
      // Failing to start a thread is no refusal while others exist: the call waits for one of
      // them.
      if (threads_.empty()) {
        refusal = "系统资源不足，无法处理页面请求";
      } else {
        waiting_.push_back(std::move(call));
        wake_.notify_one();
        return;
      }
    }
  }
  call.done(fail(std::string(refusal)));
}

void CallDispatcher::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idleThreads_;
    wake_.wait(lock, [&] { return finished_ || !waiting_.empty(); });
    --idleThreads_;
    // Woken with an empty queue means finish has run, so the thread ends.
    if (waiting_.empty()) return;
    Call call = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    call.done(runOperation(call.op->first, call.op->second, call.args));
    call = {};  // what it captured goes outside the lock: its destructors may take locks of their own
    lock.lock();
  }
}

// Must not be called from a pool thread, which would then join itself. A second call finds nothing
// left to cancel or join.
void CallDispatcher::finish() {
  std::deque<Call> cancelled;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    finished_ = true;
    cancelled.swap(waiting_);
    // The threads are taken out so that they can be joined without the mutex, which they need in
    // order to end.
    threads.swap(threads_);
  }
  wake_.notify_all();
  // Queued calls are answered before the joins, so they do not wait for operations still running;
  // those run to their end and give their own answers.
  for (Call& call : cancelled) call.done(fail(std::string(kFinished)));
  for (std::thread& t : threads) t.join();
}

}  // namespace quorvel::shell
