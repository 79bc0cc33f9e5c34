/*
 * Drives the dispatcher with real threads and checks the exact answers it gives. A test passes a
 * request text and a callback from Answers, then blocks in waitFor until enough answers have come.
 * Where timing matters, a Gate keeps operations running, so the test knows what is running and
 * what is queued before its next call. Gates and Answers are declared before the dispatcher that
 * uses them: its destructor waits for the pool, so no callback or operation reaches a destroyed
 * object.
 */
#include "platform/shell/call_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "utils/log.h"

namespace quorvel::shell {
namespace {

// Operations that hold their thread until the test opens the gate.
class Gate {
 public:
  // The wait releases the mutex, so several threads can be held here at once. The gate never
  // closes again, so calls that arrive after open() pass straight through.
  Result<json::Value> pass(const json::Value& args) {
    std::unique_lock lock(mu_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    return args;
  }
  // Counts entries since the start, not threads held now: entered_ never goes down.
  void waitEntered(int count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return entered_ >= count; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

// The answers, as "ok <json>" or "error <text>", in the order they came.
class Answers {
 public:
  // The callback keeps a pointer to this object and may run on a pool thread, hence the lock.
  CallDispatcher::Done collect() {
    return [this](Result<std::string> r) {
      std::lock_guard lock(mu_);
      list_.push_back(r ? "ok " + *r : "error " + r.error().message());
      changed_.notify_all();
    };
  }
  // Returns a copy of everything so far, which can be more than `count`. It has no time limit, so
  // an answer that never comes hangs the test.
  std::vector<std::string> waitFor(std::size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return list_.size() >= count; });
    return list_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> list_;
};

// Wraps the one number in a list: request("Echo", 7) has the name "Echo" and the args [7].
std::string request(std::string_view name, int arg) {
  return json::dump(json::Value{{"name", std::string(name)}, {"args", json::Value::array({arg})}});
}

// Stands in for a system that has no thread to give, failing the way ThreadStarter promises.
std::thread noThread(const std::function<void()>& /*work*/) {
  throw std::system_error(EAGAIN, std::generic_category());
}

TEST(CallDispatcher, AnswersEveryRequestOnce) {
  std::vector<Binding> ops = {
      {"Echo", [](const json::Value& args) -> Result<json::Value> { return args; }},
      {"Fail", [](const json::Value&) -> Result<json::Value> { return fail("写入超时"); }},
  };
  // Missing args count as an empty list, so Echo gives "ok []", while args that are not a list are
  // refused under the operation's name.
  const std::pair<std::string, std::string> cases[] = {
      {request("Echo", 7), "ok [7]"},
      {R"({"name":"Echo"})", "ok []"},
      {request("Fail", 1), "error 写入超时"},
      {request("Nope", 1), "error 未知的操作: Nope"},
      {R"({"name":"Echo","args":5})", "error Echo: 参数必须是列表"},
      {"[1,2", "error 无效的调用请求"},
      {R"({"args":[]})", "error 无效的调用请求"},
  };
  for (const auto& [text, answer] : cases) {
    Answers answers;
    CallDispatcher dispatcher(ops);
    dispatcher.call(text, answers.collect());
    const std::vector<std::string> got = answers.waitFor(1);
    ASSERT_EQ(got.size(), 1u) << text;
    // Only the start is compared, so an error may carry further detail after the expected words.
    EXPECT_TRUE(got.front().starts_with(answer)) << text << " → " << got.front();
  }
}

// The library's own words go to the program log; the page gets ours.
TEST(CallDispatcher, AnOperationThatThrowsIsLoggedAndAnsweredInChinese) {
  std::vector<std::string> logged;
  // The sink can be called on a pool thread while the test thread owns the list.
  std::mutex logMu;
  const log::ScopedSink sink([&](const log::Entry& e) {
    std::lock_guard lock(logMu);
    if (e.level == log::Level::Failure) logged.emplace_back(e.text);
  });
  Answers answers;
  // The request carries the list [1], so asking for element 5 throws out_of_range inside the
  // operation.
  CallDispatcher dispatcher({{"Throw", [](const json::Value& args) -> Result<json::Value> { return args.at(5); }}});
  dispatcher.call(request("Throw", 1), answers.collect());
  EXPECT_EQ(answers.waitFor(1), std::vector<std::string>{"error 程序内部出错，这次操作没有完成；详情已记入程序日志"});
  // Ends the pool before the log is read, so the entry is there even if it is written after the
  // answer.
  dispatcher.finish();
  std::lock_guard lock(logMu);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged.front().starts_with("页面操作 Throw 出错: ")) << logged.front();
  EXPECT_NE(logged.front().find("out_of_range"), std::string::npos) << logged.front();
}

// Two run, three wait, the sixth is refused at once; the held ones still end well.
TEST(CallDispatcher, RunsOnABoundedPoolAndRefusesWhatIsTooMuch) {
  Gate gate;
  Answers answers;
  std::atomic<int> threadsStarted = 0;
  CallDispatcher dispatcher({{"Hold", [&](const json::Value& args) { return gate.pass(args); }}},
                            CallLimits{.threads = 2, .waiting = 3}, [&](std::function<void()> work) {
                              ++threadsStarted;
                              return std::thread(std::move(work));
                            });
  for (int i = 0; i < 2; ++i) dispatcher.call(request("Hold", i), answers.collect());
  // Both calls must have left the queue first; otherwise they could still take up waiting places
  // and a later call would be refused too early.
  gate.waitEntered(2);
  for (int i = 2; i < 5; ++i) dispatcher.call(request("Hold", i), answers.collect());
  // Calls 0 and 1 hold the two threads and calls 2 to 4 fill the three waiting places, so call 5
  // finds no room.
  dispatcher.call(request("Hold", 5), answers.collect());
  EXPECT_EQ(answers.waitFor(1), std::vector<std::string>{"error 页面请求过多，请稍后再试"});

  gate.open();
  std::vector<std::string> all = answers.waitFor(6);
  // Two threads finish in no fixed order, so the answers are sorted; "error" comes before "ok".
  std::ranges::sort(all);
  EXPECT_EQ(all, (std::vector<std::string>{"error 页面请求过多，请稍后再试", "ok [0]", "ok [1]", "ok [2]", "ok [3]",
                                           "ok [4]"}));
  EXPECT_EQ(threadsStarted, 2);
}

TEST(CallDispatcher, AThreadThatCannotStartIsAnErrorNotTheEnd) {
  const std::vector<Binding> echo = {{"Echo", [](const json::Value& args) -> Result<json::Value> { return args; }}};
  {
    Answers answers;
    CallDispatcher none(echo, {}, noThread);
    none.call(request("Echo", 1), answers.collect());
    EXPECT_EQ(answers.waitFor(1), std::vector<std::string>{"error 系统资源不足，无法处理页面请求"});
  }
  // With one thread to be had, the calls share it.
  Answers answers;
  int started = 0;
  CallDispatcher one(echo, {}, [&](std::function<void()> work) {
    // The first start sees 0 and gets a real thread; each later one sees 1 or more and throws.
    if (started++ > 0) return noThread(work);
    return std::thread(std::move(work));
  });
  for (int i = 0; i < 4; ++i) one.call(request("Echo", i), answers.collect());
  // A single thread takes the calls in the order they were queued, so no sorting is needed here.
  EXPECT_EQ(answers.waitFor(4), (std::vector<std::string>{"ok [0]", "ok [1]", "ok [2]", "ok [3]"}));
}

// Ending the pool waits for the running call, answers the waiting one, and
// leaves no answer for later: what the callbacks reach may go right after.
TEST(CallDispatcher, FinishingLeavesNoCallBehind) {
  Gate gate;
  Answers answers;
  std::atomic<bool> ended = false;
  // Wraps a callback so that an answer arriving after `ended` is set fails the test.
  auto afterEnd = [&](CallDispatcher::Done done) {
    return [&ended, done = std::move(done)](Result<std::string> r) {
      EXPECT_FALSE(ended) << "an answer after the pool ended";
      done(std::move(r));
    };
  };
  {
    CallDispatcher dispatcher({{"Hold", [&](const json::Value& args) { return gate.pass(args); }}},
                              CallLimits{.threads = 1, .waiting = 4});
    dispatcher.call(request("Hold", 1), afterEnd(answers.collect()));
    // Makes sure call 1 occupies the only thread, so call 2 has to wait in the queue.
    gate.waitEntered(1);
    dispatcher.call(request("Hold", 2), afterEnd(answers.collect()));
    // Needs its own thread because finish() blocks until call 1 is let through. If finish() waited
    // for the running call before answering the queued one, neither side would move on.
    std::thread opener([&] {
      answers.waitFor(1);  // the waiting call was turned away first
      gate.open();
    });
    dispatcher.finish();
    ended = true;
    opener.join();
    // Uses the plain callback, because this refusal is meant to come after the end.
    dispatcher.call(request("Hold", 3), answers.collect());
  }
  EXPECT_EQ(answers.waitFor(3),
            (std::vector<std::string>{"error 程序正在退出，请求未执行", "ok [1]", "error 程序正在退出，请求未执行"}));
}

}  // namespace
}  // namespace quorvel::shell
