// A host for the shell with a small page that checks the bridge from inside.
// Usage: shell_host --window | --browser [--open] [--request-timeout-ms=N]
//                   [--max-connections=N] [--max-pending-bytes=N]
// Prints "url <address>" (browser), one "report <what> <json>" line per finding,
// "startup" and "shutdown" for the hooks. On SIGHUP a thread of its own asks
// the shell to quit, as the program's update hand-off does; on SIGUSR1 it asks
// it to show its window, as a second copy of the program does.
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "platform/shell/shell.h"

namespace quorvel {
std::span<const EmbeddedFile> shellCheckPage();
}

using namespace quorvel;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "--window";
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::atomic<shell::Context*> context = nullptr;

  // Whatever thread the signal lands on, the handler only wakes the quitter.
  static int quitPipe[2];
  if (::pipe(quitPipe) != 0) return 2;
  struct sigaction action {};
  action.sa_handler = [](int) { (void)!::write(quitPipe[1], "q", 1); };
  sigaction(SIGHUP, &action, nullptr);
  action.sa_handler = [](int) { (void)!::write(quitPipe[1], "s", 1); };
  sigaction(SIGUSR1, &action, nullptr);
  std::thread([&] {
    for (;;) {
      char c = 0;
      if (::read(quitPipe[0], &c, 1) < 0) continue;
      shell::Context* ctx = context.load();
      if (ctx == nullptr) continue;
      if (c == 's') {
        ctx->showWindow();
        fmt::print("shown\n");
        continue;
      }
      ctx->quit();
      return;
    }
  }).detach();

  shell::Options options;
  options.title = "青禾册";
  options.background = {27, 38, 54, 1};
  options.assets = shellCheckPage();
  options.startup = [&](shell::Context& c) {
    context = &c;
    fmt::print("startup\n");
    c.emit("early", json::Value("before the page"));
  };
  options.shutdown = [](shell::Context&) { fmt::print("shutdown\n"); };
  options.bindings = {
      {"Report",
       [&](const json::Value& args) -> Result<json::Value> {
         const std::string what = args.at(0).get<std::string>();
         fmt::print("report {} {}\n", what, args.at(1).get<std::string>());
         return json::Value();
       }},
      {"Echo", [](const json::Value& args) -> Result<json::Value> { return args; }},
      {"Fail", [](const json::Value&) -> Result<json::Value> { return fail("写入超时"); }},
      {"Slow",
       [](const json::Value& args) -> Result<json::Value> {
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         return args.at(0);
       }},
      {"EmitFromThread",
       [&](const json::Value& args) -> Result<json::Value> {
         std::thread([&, name = args.at(0).get<std::string>(), payload = args.at(1)] {
           context.load()->emit(name, payload);
         }).join();
         return json::Value();
       }},
  };

  Status result;
  if (mode == "--browser") {
    shell::BrowserOptions browser;
    browser.openBrowser = false;
    for (int i = 2; i < argc; ++i) {
      const std::string_view arg = argv[i];
      const auto number = [&](std::string_view prefix) { return std::stoull(std::string(arg.substr(prefix.size()))); };
      if (arg == "--open") browser.openBrowser = true;
      if (arg.starts_with("--request-timeout-ms=")) {
        browser.requestTimeout = std::chrono::milliseconds(number("--request-timeout-ms="));
      }
      if (arg.starts_with("--max-connections=")) browser.maxConnections = number("--max-connections=");
      if (arg.starts_with("--max-pending-bytes=")) browser.maxPendingBytes = number("--max-pending-bytes=");
    }
    browser.onListening = [](const std::string& url) { fmt::print("url {}\n", url); };
    result = shell::runBrowser(options, browser);
  } else {
    result = shell::runWindow(options);
  }
  if (!result) {
    fmt::print("failed {}\n", result.error());
    return 1;
  }
  return 0;
}
