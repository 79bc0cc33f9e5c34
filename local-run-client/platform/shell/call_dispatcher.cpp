#include "platform/shell/call_dispatcher.h"

#include <thread>

namespace quorvel::shell {

CallDispatcher::CallDispatcher(const std::vector<Binding>& bindings) {
  for (const auto& b : bindings) ops_.emplace(b.name, b.op);
}

CallDispatcher::~CallDispatcher() { waitIdle(); }

void CallDispatcher::waitIdle() {
  std::unique_lock lock(running_->mu);
  running_->idle.wait(lock, [&] { return running_->count == 0; });
}

namespace {

Result<std::string> runOperation(const Operation& op, const json::Value& args) {
  try {
    auto result = op(args);
    if (!result) return propagate(result);
    return json::dump(*result);
  } catch (const std::exception& e) {
    // An operation must not take the program down with it.
    return failf("内部错误: {}", e.what());
  }
}

}  // namespace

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
  {
    std::lock_guard lock(running_->mu);
    ++running_->count;
  }
  std::thread([running = running_, op = it->second, args = std::move(args), done = std::move(done)] {
    done(runOperation(op, args));
    std::lock_guard lock(running->mu);
    if (--running->count == 0) running->idle.notify_all();
  }).detach();
}

}  // namespace quorvel::shell
