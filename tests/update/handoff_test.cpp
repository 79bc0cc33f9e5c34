// The program's side of the update: the state the front end drives, and the
// hand-off to a real updater process.
#include "update/updater.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "event_recorder.h"
#include "platform/os/child_process.h"
#include "platform/os/message_box.h"
#include "platform/os/program_log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "test_server.h"
#include "update/apply/folders.h"
#include "update/apply/plan.h"
#include "update/update_handoff.h"

namespace quorvel {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::EventRecorder;
using testing::readText;
using testing::sha256Hex;
using testing::TempDir;
using testing::TestUpdateServer;
using testing::writeText;

void writeProgram(const fs::path& p, std::string_view script) {
  // The mode is set after the text is written; without the execute bit the script could not be
  // started as a program.
  writeText(p, script);
  fs::permissions(p, fs::perms(0755));
}

// Waits until `cond` holds, for at most `limit`.
template <typename Cond>
bool eventually(Cond cond, std::chrono::milliseconds limit = 20s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline, so a condition that became true during the final 20 ms sleep
  // still counts.
  return cond();
}

// Reads whitespace-separated numbers and stops at the first thing that is not one. The scripts
// append one pid a line, so "12\n34\n" gives {12, 34}.
std::vector<int> pidsIn(const fs::path& file) {
  std::vector<int> out;
  std::istringstream in(readText(file));
  for (int pid; in >> pid;) out.push_back(pid);
  return out;
}

// Drives an Updater inside the test process, with hooks that answer from the fixture's fields. The
// update server is shared by the suite, so its routes carry over from test to test, while the
// folders, the recorded events and the counters are new for each test.
class Handoff : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new TestUpdateServer; }
  static void TearDownTestSuite() { delete server; }

  void SetUp() override {
    fs::create_directories(app);
    // The script writes its pid to a relative path, so it has to be started with the installation
    // folder as working directory for TearDown to find the file. exec keeps the pid, so killing
    // that number ends the sleep itself.
    writeProgram(app / "quorvel", "#!/bin/sh\necho $$ >> started\nexec sleep 30\n");
    // Error boxes are collected as "title|text" instead of being shown. The handler captures this
    // fixture, so TearDown has to put the previous one back before the fixture is gone.
    previousBox = os::setErrorBox([this](const std::string& t, const std::string& x) { boxes.push_back(t + "|" + x); });
  }
  void TearDown() override {
    os::setErrorBox(previousBox);
    for (int pid : pidsIn(app / "started")) ::kill(pid, SIGKILL);
    // Holds processes that do not note themselves in "started"; without this they would sleep on
    // for up to 30 seconds after the test.
    for (int pid : children) ::kill(pid, SIGKILL);
  }
  // Publishes a check that offers `files` (name to content) as version 2.0.
  // `fileRoute` says how the server sends each file (see update_server.py).
  void publish(Updater& u, const std::map<std::string, std::string>& files, const json& fileRoute = json::object()) {
    // The manifest entries and the server routes are built side by side from the same content, so
    // the size and hash offered match what is served. The ASSERTs at the end leave only this
    // helper; the calling test still goes on.
    json list = json::array(), routes = json::object();
    for (const auto& [name, content] : files) {
      server->putFile(name, content);
      list.push_back({{"name", name},
                      {"url", server->https("/f/" + name)},
                      {"size", content.size()},
                      {"sha256", sha256Hex(content)}});
      // The wished behaviour is copied first and the body added to it: {"delay": 0.5} becomes
      // {"delay": 0.5, "body_file": "lib.so"}.
      routes["/f/" + name] = fileRoute;
      routes["/f/" + name]["body_file"] = name;
    }
    routes["/update/manifest.json"] = {{"body", testing::manifestDoc({{"latest", "2.0"}, {"files", list}}).dump()}};
    server->setSignedRoutes(routes);
    auto info = u.CheckUpdate();
    ASSERT_TRUE(info) << info.error().message();
    ASSERT_TRUE(info->HasUpdate) << info->Message;
  }
  Updater make(UpdaterTimings t = quick(), HttpSettings http = {server->caFile()}) {
    // The hooks capture this fixture and read its fields at the time of the call, so a test can
    // change `capturing` after the updater has been made.
    UpdaterHooks hooks{[this] { return app; }, [this] { return std::optional(app / "quorvel"); },
                       [this] { return capturing.load(); }, [this] { ++quits; }, &events};
    // The offset is read again at each call, so a test can check an update now and then let days
    // pass for the same updater.
    const auto now = [this] { return std::chrono::system_clock::now() + std::chrono::days(daysLater.load()); };
    return Updater({server->https("/update/manifest.json"), "1.0", std::move(http), testing::testUpdateKey(), now},
                   hooks, t);
  }
  // Looks at the last event alone. After a second StartUpdate it can still be true because of the
  // first download's finish event, so a test that downloads twice has to look at the payload too.
  bool finished() const { return !events.all().empty() && events.all().back().first == kEventUpdateFinished; }
  static UpdaterTimings quick() { return {10ms, 60s, 2s, 100ms}; }
  std::string log() const { return readText(app / "quorvel-update.log"); }

  static TestUpdateServer* server;
  // The order of these members matters: the environment variable, the installation folder and the
  // log sink are built from the ones above them, and on destruction the sink goes before the
  // folder it writes to.
  TempDir root;
  testing::ScopedEnv local{"LOCALAPPDATA", (root / "data").string()};
  fs::path app = root / "install";
  log::ScopedSink programLog{os::programLogSink(app)};
  EventRecorder events;
  // Atomic, so the hooks can read and count on another thread while the test body uses the same
  // fields.
  std::atomic<bool> capturing = false;
  std::atomic<int> quits = 0;
  std::atomic<int> daysLater = 0;  // how far the updater's clock is ahead of this one
  std::vector<std::string> boxes;
  os::ErrorBox previousBox;
  std::vector<int> children;
};
TestUpdateServer* Handoff::server = nullptr;

TEST_F(Handoff, RefusesWithoutAnUpdateOrWhileCapturing) {
  Updater u = make();
  EXPECT_EQ(u.StartUpdate().error().message(), "没有可用的更新，请先检查更新");
  EXPECT_EQ(u.ApplyUpdateAndRestart().error().message(), "没有待安装的更新");
  publish(u, {{"lib.so", "new"}});
  // Nothing has been downloaded yet, so two reasons to refuse hold at once. The expected message
  // shows that the running capture is reported before the empty staging folder.
  capturing = true;
  EXPECT_EQ(u.ApplyUpdateAndRestart().error().message(), "请先停止录音再安装更新");
  capturing = false;
  EXPECT_EQ(u.ApplyUpdateAndRestart().error().message(), "暂存目录中没有可用的更新文件，请重新下载");
  // None of the refusals may leave a plan behind or ask the program to quit.
  EXPECT_FALSE(fs::exists(updateapply::PlanPath()));
  EXPECT_EQ(quits, 0);
}

// A refused check leaves nothing to install, not even what an earlier check
// offered and downloaded.
TEST_F(Handoff, AFailedCheckForgetsThePreviousPlan) {
  Updater u = make();
  publish(u, {{"lib.so", "new"}});
  ASSERT_TRUE(u.StartUpdate());
  ASSERT_TRUE(eventually([&] { return !events.all().empty() && events.all().back().first == kEventUpdateFinished; }));
  // Unlike setSignedRoutes in publish(), this serves a manifest whose signature is answered with
  // 404, so the check has to fail.
  server->setRoutes({{"/update/manifest.json", {{"body", "{}"}}}, {"/update/manifest.json.sig", {{"status", 404}}}});
  ASSERT_FALSE(u.CheckUpdate());
  // These are the messages of an updater that has never checked, although a file was offered and
  // its download has finished.
  EXPECT_EQ(u.ApplyUpdateAndRestart().error().message(), "没有待安装的更新");
  EXPECT_EQ(u.StartUpdate().error().message(), "没有可用的更新，请先检查更新");
  EXPECT_FALSE(fs::exists(updateapply::PlanPath()));
  EXPECT_EQ(quits, 0);
}

TEST_F(Handoff, OneDownloadAtATime) {
  Updater u = make();
  // The delayed answer keeps the first download running while the next two calls are made; with an
  // immediate answer they could come too late to be refused.
  publish(u, {{"lib.so", "new"}}, {{"delay", 0.5}});
  ASSERT_TRUE(u.StartUpdate());
  auto second = u.StartUpdate();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "更新任务已在进行中");
  EXPECT_EQ(u.ApplyUpdateAndRestart().error().message(), "更新仍在进行中，请稍候");
  ASSERT_TRUE(eventually([&] { return !events.all().empty() && events.all().back().first == kEventUpdateFinished; }));
  EXPECT_EQ(events.all().back().second, (json{{"ok", true}}));
  // The finish event comes after the file has its final name in staging, so it can be read at
  // once.
  EXPECT_EQ(readText(updateapply::StagingDir() / "lib.so"), "new");
  EXPECT_NE(log().find("下载更新完成，等待用户确认安装"), std::string::npos);
}

// A server that drips a byte now and then never stalls; the least rate ends
// it, keeps what came, and the next attempt goes on from there.
TEST_F(Handoff, ADownloadThatCrawlsEndsAndCanBeStartedAgain) {
  HttpSettings http{server->caFile()};
  // The window is shortened so the test need not wait long. It also sets the "1 秒" in the error
  // message expected below.
  http.rateWindow = 1s;
  Updater u = make(quick(), http);
  const std::string content(4000, 'q');
  publish(u, {{"lib.so", content}}, {{"drip", 0.05}});
  ASSERT_TRUE(u.StartUpdate());
  ASSERT_TRUE(eventually([&] { return finished(); }));
  EXPECT_EQ(events.all().back().second,
            (json{{"ok", false}, {"error", "下载 lib.so 中断: 下载太慢（1 秒内平均每秒不到 1024 字节），已停止"}}));
  const fs::path part = updateapply::StagingDir() / "lib.so.part";
  ASSERT_TRUE(fs::exists(part));
  // Noted before the second attempt, because that attempt goes on writing from this point.
  const auto kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);

  server->clearRequests();
  publish(u, {{"lib.so", content}});
  ASSERT_TRUE(u.StartUpdate());
  // The first attempt's finish event is still the last one at first, so finished() alone would be
  // true at once; the ok value tells the two attempts apart.
  ASSERT_TRUE(eventually([&] { return finished() && events.all().back().second["ok"] == true; }));
  EXPECT_EQ(readText(updateapply::StagingDir() / "lib.so"), content);
  // The last request is the one for the file, and it starts where the kept part ends: with 20
  // bytes kept it would ask for "bytes=20-".
  EXPECT_EQ(server->requests().back()["range"], "bytes=" + std::to_string(kept) + "-");
}

// A check holds only as long as its manifest: after its expiry nothing is
// downloaded or installed from it, until a new check.
TEST_F(Handoff, NothingIsFetchedOrInstalledOnceTheCheckedManifestExpired) {
  Updater u = make();
  publish(u, {{"lib.so", "new"}});  // the manifest expires in four weeks
  // One day past the four weeks, as seen by the updater's clock alone; the server still serves the
  // same manifest.
  daysLater = 29;
  server->clearRequests();
  EXPECT_EQ(u.StartUpdate().error().message(), "更新信息已过期，请重新检查更新");
  EXPECT_EQ(u.ApplyUpdateAndRestart().error().message(), "更新信息已过期，请重新检查更新");
  // The refusal comes from the stored expiry without asking the server, so the cleared request
  // list stays empty.
  EXPECT_TRUE(server->requests().empty());
  EXPECT_FALSE(fs::exists(updateapply::PlanPath()));
  EXPECT_EQ(quits, 0);
}

// The page asks to install as soon as the finish event arrives.
TEST_F(Handoff, TheDownloadIsOverWhenTheFinishEventIsSent) {
  // Calls the install from inside emit, on the thread that sends the event. If the download still
  // counted as running at that moment, the answer would be "更新仍在进行中，请稍候" instead of the one about
  // staging.
  struct Probe : EventSink {
    std::function<Status()> install;
    std::promise<std::string> during;
    void emit(std::string_view name, const quorvel::json::Value&) override {
      if (name == kEventUpdateFinished) during.set_value(install().error().message());
    }
  } probe;
  UpdaterHooks hooks{[this] { return app; }, [this] { return std::optional(app / "quorvel"); }, [] { return false; },
                     [] {}, &probe};
  Updater u({server->https("/update/manifest.json"), "1.0", {server->caFile()}, testing::testUpdateKey()}, hooks,
            quick());
  // Set once the updater exists, since it refers to it, and before StartUpdate, since the event
  // may come right after.
  probe.install = [&] { return u.ApplyUpdateAndRestart(); };
  publish(u, {{"lib.so", "new"}});
  // The check is already done, so the server now has to fail the file alone. Nothing gets staged,
  // which leaves the install a known reason to refuse.
  server->setRoutes({{"/f/lib.so", {{"status", 500}}}});
  ASSERT_TRUE(u.StartUpdate());
  EXPECT_EQ(probe.during.get_future().get(), "暂存目录中没有可用的更新文件，请重新下载");
  ASSERT_TRUE(
      eventually([&] { return log().find("下载更新失败：下载 lib.so 失败: 服务器返回 500") != std::string::npos; }));
}

TEST_F(Handoff, AnUpdaterThatEndsAtOnceCancelsTheInstall) {
  Updater u = make();
  publish(u, {{"lib.so", "new"}});
  ASSERT_TRUE(u.StartUpdate());
  ASSERT_TRUE(eventually([&] { return !events.all().empty() && events.all().back().first == kEventUpdateFinished; }));
  // An updater that ends at once with code 2, which the message gives both as 0x00000002 and in
  // words. The pid between the two fixed parts changes from run to run, so the start and the end
  // are compared separately.
  writeProgram(app / "quorvel-updater", "#!/bin/sh\nexit 2\n");
  auto st = u.ApplyUpdateAndRestart();
  ASSERT_FALSE(st);
  const std::string msg = st.error().message();
  EXPECT_TRUE(msg.starts_with("更新器进程启动后立即退出（pid ")) << msg;
  EXPECT_TRUE(msg.ends_with("，退出码 0x00000002：退出状态 2）")) << msg;
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0],
            "青禾册 - 更新失败|" + msg +
                "\n\n本次安装已取消，程序仍在运行。可以再点一次「重启安装」，或使用安装包更新。\n\n详细信息见日志：" +
                (app / "quorvel-update.log").string());
  EXPECT_NE(log().find("更新器没能启动：" + msg + "（本次安装已取消，程序继续运行）"), std::string::npos);
  // The plan file stays after the cancelled install, and the box tells the user that the install
  // can be tried again.
  EXPECT_TRUE(fs::exists(updateapply::PlanPath()));
  // Leaves time for a quit request that comes late; read at once, the counter could be 0 too
  // early.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(quits, 0);
}

TEST_F(Handoff, SelfUpdateCopyIsStartedWithThePlanAndRemovedAtNextStart) {
  UpdaterTimings t = quick();
  t.updaterAlive = 300ms;
  Updater u = make(t);
  publish(u, {{"lib.so", "new lib"}, {"models/m.bin", "model"}});
  ASSERT_TRUE(u.StartUpdate());
  ASSERT_TRUE(eventually([&] { return !events.all().empty() && events.all().back().first == kEventUpdateFinished; }));
  fs::remove(updateapply::StagingDir() / "models" / "m.bin");  // only staged entries enter the plan
  // This program stands in as updater: it notes its arguments and stays silent.
  writeProgram(app / "quorvel", "#!/bin/sh\necho \"$1 $2\" > args\necho $$ > updater.pid\nexec sleep 30\n");
  ASSERT_TRUE(u.ApplyUpdateAndRestart());
  // The script writes args before updater.pid, so once the pid file exists the arguments can be
  // read as well.
  ASSERT_TRUE(eventually([&] { return fs::exists(app / "updater.pid") && quits == 1; }));
  children = pidsIn(app / "updater.pid");
  EXPECT_EQ(readText(app / "args"), "--apply-update " + updateapply::PlanPath().string() + "\n");
  // No quorvel-updater is in the folder here, so the program itself is copied under the second
  // name and started from there.
  EXPECT_EQ(readText(app / "quorvel-selfupdate"), readText(app / "quorvel"));
  EXPECT_NE(log().find("在 0 秒内没有写下启动日志，但进程仍在，继续安装"), std::string::npos);
  EXPECT_NE(log().find("已拉起更新器 " + (app / "quorvel-selfupdate").string() + " pid="), std::string::npos);
  auto plan = updateapply::Load(updateapply::PlanPath());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->AppDir, app.string());
  EXPECT_EQ(plan->ExeName, "quorvel");
  // The updater object runs inside the test, so the program to wait for is the test process
  // itself.
  EXPECT_EQ(plan->PID, ::getpid());
  ASSERT_EQ(plan->Files.size(), 1u);
  EXPECT_EQ(plan->Files[0].Target, (app / "lib.so").string());
  EXPECT_EQ(plan->Files[0].Staged, (updateapply::StagingDir() / "lib.so").string());

  // Once the updater has finished (it removes the plan), the next start removes
  // the copy, backups and staging; the copy again after a pause.
  fs::remove(updateapply::PlanPath());
  writeText(app / "lib.so.updbak", "old");
  // Has ".updbak" in the middle of its name, not at the end, so a match on any part of the name
  // would wrongly remove it.
  writeText(app / "keep.updbak.txt", "not a backup");
  Updater next = make();
  next.cleanupUpdateArtifacts();
  EXPECT_FALSE(fs::exists(app / "quorvel-selfupdate"));
  EXPECT_FALSE(fs::exists(app / "lib.so.updbak"));
  EXPECT_TRUE(fs::exists(app / "keep.updbak.txt"));
  EXPECT_FALSE(fs::exists(updateapply::StagingDir()));
  EXPECT_NE(log().find("程序启动，版本 1.0，目录 " + app.string()), std::string::npos);
  // Written after the first cleanup has returned, so it can go only through the later, repeated
  // removal.
  writeText(app / "quorvel-selfupdate", "still running a moment ago");
  EXPECT_TRUE(eventually([&] { return !fs::exists(app / "quorvel-selfupdate"); }, 2s));
}

TEST_F(Handoff, WaitUpdaterAliveSeesLogGrowth) {
  // The shell stays silent for 0.2 seconds, adds one line to the update log and then sleeps, so it
  // is alive throughout and the new line is what can end the wait early.
  auto pid = os::startDetached("/bin/sh", {"-c", "sleep 0.2; echo line >> quorvel-update.log; exec sleep 30"}, app);
  ASSERT_TRUE(pid);
  children.push_back(*pid);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitUpdaterAlive(*pid, app, 0, 10s));
  // Half of the 10 second limit: far above the 0.2 seconds until the log line, and far below a
  // wait that ran to its end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "log growth ends the wait";
  EXPECT_EQ(log().find("没有写下启动日志"), std::string::npos);
}

// The whole road with the real updater program: check, download, install,
// quit, replace, restart.
TEST_F(Handoff, RealUpdaterReplacesFilesAndRestartsTheNewVersion) {
  fs::copy_file(QUORVEL_UPDATER_PATH, app / "quorvel-updater");
  writeText(app / "lib.so", "old lib");
  // Differs from the installed script by its "# 2.0" line, so comparing the text shows which of
  // the two is in place.
  const std::string newProgram = "#!/bin/sh\n# 2.0\necho $$ >> started\nexec sleep 30\n";
  json list = json::array(), routes = json::object();
  // The routes are built here and not with publish(), because the check has to be made by the
  // separate program, not by an updater in this process.
  for (const auto& [name, content] :
       std::map<std::string, std::string>{{"quorvel", newProgram}, {"lib.so", "new lib"}}) {
    server->putFile(name, content);
    list.push_back({{"name", name},
                    {"url", server->https("/f/" + name)},
                    {"size", content.size()},
                    {"sha256", sha256Hex(content)}});
    routes["/f/" + name] = {{"body_file", name}};
  }
  routes["/update/manifest.json"] = {{"body", testing::manifestDoc({{"latest", "2.0"}, {"files", list}}).dump()}};
  server->setSignedRoutes(routes);

  auto mainPid = os::startDetached(QUORVEL_HANDOFF_MAIN_PATH,
                                   {app.string(), server->https("/update/manifest.json"), "1.0", server->caFile(),
                                    testing::testPublicKey().string()},
                                   app);
  ASSERT_TRUE(mainPid);
  const auto exited = os::waitForChild(*mainPid);
  // The program returns 0 only after its quit hook was called, so this code means that the
  // hand-over went through. The files are replaced after that, hence the wait for the log line.
  ASSERT_EQ(exited.code, 0u) << exited.description << "\n" << log();
  ASSERT_TRUE(eventually([&] { return log().find("新版本已正常启动，更新流程结束") != std::string::npos; })) << log();
  EXPECT_EQ(readText(app / "quorvel"), newProgram);
  EXPECT_EQ(readText(app / "lib.so"), "new lib");
  // The replaced file stays as a backup; cleanupUpdateArtifacts removes such files at a later
  // start.
  EXPECT_EQ(readText(app / "lib.so.updbak"), "old lib");
  // The old script never ran, as a separate program played its part, so the one pid belongs to the
  // restarted new version.
  EXPECT_EQ(pidsIn(app / "started").size(), 1u);
  EXPECT_FALSE(fs::exists(updateapply::PlanPath()));
  EXPECT_FALSE(fs::exists(updateapply::StagingDir()));
}

}  // namespace
}  // namespace quorvel
