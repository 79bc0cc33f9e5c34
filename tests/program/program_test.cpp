// The real program as a user starts it: one copy at a time, the update mode,
// and its failure report. Each test runs a copy of the program in a folder of
// its own, so that its settings and log stay there.
#include <gtest/gtest.h>

#include <utility>  // boost 1.74 asio needs it first under C++23

#include <boost/asio.hpp>
#include <cstring>
#include <regex>

#include <fmt/format.h>
#include <sstream>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace quorvel::testing {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A program folder of the test's own: the executable and the libraries beside
// it, and a single-instance port of its own, so that a copy of the program
// running on this machine does not count.
struct Installation {
  TempDir dir;
  int port = freeLoopbackPort();
  Installation() {
    for (const auto& entry : fs::directory_iterator(fs::path(QUORVEL_EXE).parent_path())) {
      const auto name = entry.path().filename().string();
      if (name == "quorvel" || name.ends_with(".so")) fs::copy_file(entry.path(), dir / name);
    }
  }
  std::string exe() const { return (dir / "quorvel").string(); }
  std::string log() const { return readText(dir / "quorvel-update.log"); }
};

std::vector<std::pair<std::string, std::optional<std::string>>> env(const Installation& app,
                                                                    std::optional<std::string> display = {}) {
  return {{"HOME", (app.dir / "home").string()},
          {"XDG_DATA_HOME", (app.dir / "data").string()},
          {"XDG_CACHE_HOME", (app.dir / "cache").string()},
          {"LOCALAPPDATA", std::nullopt},
          {"DISPLAY", std::move(display)},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"QUORVEL_TEST_INSTANCE_PORT", std::to_string(app.port)},
          {"QUORVEL_TEST_PHONE_PORT", "0"}};
}

// True once the program's window is on the display.
bool windowShown(const Xvfb& x) {
  return waitUntil(
      [&] {
        ChildProcess info({"xwininfo", "-display", x.display(), "-name", "青禾册"});
        return info.waitFor(10s) == 0;
      },
      60s);
}

// What a program that did not do what was expected has shown so far: its
// state, its output, its log and what its threads and children are waiting in.
std::string whereItStands(ChildProcess& p, const Installation& app) {
  const std::optional<int> status = p.waitFor(0ms);
  std::string out = (status ? "ended with " + std::to_string(*status) : std::string("still running")) + "\nout:\n" +
                    p.output() + "\nerrors:\n" + p.errors() + "\nlog:\n" + app.log() + "\nthreads:\n";
  const fs::path self = "/proc/" + std::to_string(p.pid());
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(self / "task", ec)) {
    out += readText(task.path() / "comm") + "  in " + readText(task.path() / "wchan") + "\n";
  }
  out += "children:\n";
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string stat = readText(proc.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == p.pid()) out += stat.substr(0, close + 1) + " " + state + "\n";
  }
  return out;
}

bool listening(const ChildProcess& p) { return p.output().find("http://127.0.0.1:") != std::string::npos; }

// In browser mode the page is opened through a file only the user can read
// (the address carries the token); a second copy says so and where the page
// is, and leaves, and the first opens its page again through the same file.
TEST(Program, SecondCopySaysTheFirstRunsWhichOpensItsPageAgain) {
  Installation app;
  TempDir runtime;
  fs::permissions(runtime.path(), fs::perms(0700));
  const fs::path bin = app.dir / "bin", opened = app.dir / "opened";
  fs::create_directories(bin);
  // xdg-open as the desktop would run it, noting what it was given.
  writeText(bin / "xdg-open", fmt::format("#!/bin/sh\nprintf 'args %s\\n' \"$*\" >> '{}'\n", opened.string()));
  fs::permissions(bin / "xdg-open", fs::perms(0755));
  auto desktop = env(app, ":97");
  desktop.push_back({"XDG_RUNTIME_DIR", runtime.path().string()});
  desktop.push_back({"PATH", bin.string() + ":/usr/bin:/bin"});

  ChildProcess first({app.exe(), "--ui=browser"}, desktop);
  ASSERT_TRUE(waitUntil([&] { return listening(first); }, 30s)) << first.output() << first.errors();
  const fs::path page = runtime / fmt::format("quorvel-{}.html", first.pid());
  const std::string openedOnce = fmt::format("args {}\n", page.string());
  ASSERT_TRUE(waitUntil([&] { return readText(opened) == openedOnce; }, 10s)) << readText(opened);
  std::smatch address;
  const std::string out = first.output();
  ASSERT_TRUE(std::regex_search(out, address, std::regex(R"(http://127\.0\.0\.1:\d+/\?token=[0-9a-f]+)")));
  EXPECT_NE(readText(page).find(address[0].str()), std::string::npos);

  ChildProcess second({app.exe(), "--ui=browser"}, desktop);
  EXPECT_EQ(second.waitFor(15s), 0);
  // The address too: the page may be in a browser that was not opened for it.
  EXPECT_EQ(second.output(), "青禾册 已在运行，页面地址：" + address[0].str() + "\n");
  EXPECT_EQ(second.errors(), "");
  EXPECT_TRUE(waitUntil([&] { return readText(opened) == openedOnce + openedOnce; }, 10s)) << readText(opened);
  EXPECT_FALSE(first.waitFor(0ms).has_value()) << "the first copy keeps running";

  first.signal(SIGTERM);
  EXPECT_EQ(first.waitFor(20s), 0) << first.errors();
  const std::string log = app.log();
  EXPECT_NE(log.find("开始退出清理"), std::string::npos) << log;
  EXPECT_NE(log.find("退出清理完成"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(page));
  EXPECT_FALSE(fs::exists(runtime / "quorvel-page-address.txt")) << "no address outlives its page";
}

// The signals that end the program as closing its window does, each with the
// line that says in the log why it ended.
const std::pair<int, std::string_view> kQuitSignals[] = {
    {SIGHUP, "启动程序的终端已关闭，程序退出"},
    {SIGINT, "收到 Ctrl-C，程序退出"},
    {SIGTERM, "收到系统的结束请求，程序退出"},
};

// The program ran its clean-up, after the line that says why it ended.
void expectCleanEnd(const std::string& log, std::string_view why) {
  const auto said = log.find(why), cleanUp = log.find("开始退出清理");
  EXPECT_NE(said, std::string::npos) << log;
  EXPECT_LT(said, cleanUp) << log;
  EXPECT_NE(log.find("退出清理完成"), std::string::npos) << log;
}

// Ctrl-C, a stop from the system and the terminal closing (its hang-up) all end
// the program through the same clean-up. The terminal shows the address and how
// to end the program; what the program does goes to its log.
TEST(Program, InBrowserModeCtrlCAStopOrTheTerminalClosingEndsItCleanly) {
  for (const auto& [sig, why] : kQuitSignals) {
    Installation app;
    ChildProcess program({app.exe(), "--ui=browser", "--no-open"}, env(app));
    ASSERT_TRUE(waitUntil([&] { return listening(program); }, 30s)) << whereItStands(program, app);
    program.signal(sig);
    EXPECT_EQ(program.waitFor(20s), 0) << strsignal(sig) << "\n" << whereItStands(program, app);
    expectCleanEnd(app.log(), why);
    EXPECT_TRUE(std::regex_match(
        program.output(),
        std::regex("青禾册 已在浏览器模式运行，请打开：http://127\\.0\\.0\\.1:\\d+/\\?token=[0-9a-f]+\n"
                   "按 Ctrl-C 结束程序\n")))
        << program.output();
  }
}

// Started to ignore hang-ups (nohup), the program is meant to outlive its
// terminal: only the stop that follows the hang-up ends it. (Caught, the
// hang-up would come first: of two pending signals the lower one is delivered.)
TEST(Program, StartedUnderNohupItOutlivesItsTerminal) {
  Installation app;
  ChildProcess program({"nohup", app.exe(), "--ui=browser", "--no-open"}, env(app));
  ASSERT_TRUE(waitUntil([&] { return listening(program); }, 30s)) << whereItStands(program, app);
  program.signal(SIGHUP);
  program.signal(SIGTERM);
  EXPECT_EQ(program.waitFor(20s), 0) << whereItStands(program, app);
  const std::string log = app.log();
  EXPECT_NE(log.find("收到系统的结束请求，程序退出"), std::string::npos) << log;
  EXPECT_EQ(log.find("终端已关闭"), std::string::npos) << log;
}

TEST(Program, TheWindowClosesOnCtrlCAStopOrAHangUpAndCleansUp) {
  for (const auto& [sig, why] : kQuitSignals) {
    Installation app;
    Xvfb x;
    ChildProcess program({app.exe()}, env(app, x.display()));
    ASSERT_TRUE(windowShown(x)) << whereItStands(program, app);
    program.signal(sig);
    EXPECT_EQ(program.waitFor(30s), 0) << strsignal(sig) << "\n" << whereItStands(program, app);
    expectCleanEnd(app.log(), why);
  }
}

TEST(Program, ItsOptionsAreExplainedAndOthersRefused) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {{"--help"}, 0, "用法：quorvel [选项]", ""},
      {{"--ui=browser", "--frobnicate"}, 2, "", "未知选项：--frobnicate\n用法：quorvel [选项]"},
      // The window without a display fails, says so and points at the browser mode.
      {{}, 1, "", "没有图形显示时，可用 --ui=browser 在浏览器中使用本程序。"},
  };
  for (const Case& c : cases) {
    Installation app;
    std::vector<std::string> args = {app.exe()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildProcess program(args, env(app));
    EXPECT_EQ(program.waitFor(30s), c.status) << c.args.size() << "\n" << program.errors();
    EXPECT_NE(program.output().find(c.out), std::string::npos) << program.output();
    EXPECT_NE(program.errors().find(c.err), std::string::npos) << program.errors();
    if (c.status != 1) {
      EXPECT_EQ(program.output().find("http://"), std::string::npos) << "nothing started";
    }
  }
}

TEST(Program, PortHeldByAnotherProgramThatAnswersCountsAsRunningCopy) {
  Installation app;
  asio::io_context io;
  tcp::acceptor holder(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), app.port));
  std::thread answer([&] {
    boost::system::error_code ec;
    tcp::socket peer = holder.accept(ec);
  });
  ChildProcess copy({app.exe(), "--ui=browser", "--no-open"}, env(app));
  EXPECT_EQ(copy.waitFor(15s), 0);
  EXPECT_EQ(copy.errors(), "");
  answer.join();
}

TEST(Program, PortHeldByAProgramThatRefusesGivesTheFailureReport) {
  Installation app;
  asio::io_context io;
  tcp::acceptor holder(io);
  holder.open(tcp::v4());
  holder.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), app.port));  // never listens
  ChildProcess copy({app.exe(), "--ui=browser", "--no-open"}, env(app));
  ASSERT_TRUE(copy.waitFor(30s).has_value());
  // Without a display the error box writes to standard error.
  const std::string box = copy.errors();
  EXPECT_TRUE(box.starts_with(fmt::format("青禾册 - 启动失败\n程序无法启动：无法监听 127.0.0.1:{}（", app.port)))
      << box;
  EXPECT_NE(box.find(fmt::format("请关闭占用 {} 端口的程序后重试，或重启电脑。\n\n详细信息见日志：{}", app.port,
                                 (app.dir / "quorvel-update.log").string())),
            std::string::npos)
      << box;
  EXPECT_NE(app.log().find(fmt::format("启动失败：无法监听 127.0.0.1:{}", app.port)), std::string::npos) << app.log();
}

TEST(Program, UpdateModeOnlyAppliesThePlanAndEnds) {
  Installation app;
  const fs::path plan = app.dir / "missing-plan.json";
  ChildProcess update({app.exe(), "--apply-update", plan.string(), "ignored"}, env(app));
  ASSERT_EQ(update.waitFor(30s), 0) << update.errors();
  // Neither the window nor the browser mode started; the plan's failure was reported.
  EXPECT_EQ(update.output().find("http://"), std::string::npos) << update.output();
  EXPECT_NE(update.errors().find(plan.string()), std::string::npos) << update.errors();
  EXPECT_EQ(app.log().find("开始退出清理"), std::string::npos) << app.log();
}

TEST(Program, ApplyUpdateWithoutPlanStartsTheWindow) {
  Installation app;
  Xvfb x;
  ChildProcess program({app.exe(), "--apply-update"}, env(app, x.display()));
  ASSERT_TRUE(windowShown(x)) << whereItStands(program, app);
  EXPECT_FALSE(program.waitFor(0ms).has_value());
}

TEST(Program, AStartRightAfterAKilledWindowIsNotTakenForARunningCopy) {
  // The window's helper processes may outlive a killed program for a moment;
  // they must not hold the single-instance port for it.
  Installation app;
  Xvfb x;
  {
    ChildProcess first({app.exe()}, env(app, x.display()));
    ASSERT_TRUE(windowShown(x)) << whereItStands(first, app);
  }  // killed here
  ChildProcess second({app.exe()}, env(app, x.display()));
  EXPECT_FALSE(second.waitFor(3s).has_value()) << "the new copy left: " << second.errors();
}

}  // namespace
}  // namespace quorvel::testing
