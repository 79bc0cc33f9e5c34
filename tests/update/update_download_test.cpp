// Downloads into staging against a real server on loopback: resume, reuse,
// hash checks and progress.
#include "update/update_download.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "event_recorder.h"
#include "platform/os/program_log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "test_server.h"

namespace quorvel {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::EventRecorder;
using testing::readText;
using testing::sha256Hex;
using testing::TempDir;
using testing::TestUpdateServer;
using testing::writeText;

// Repeats a to z, so pattern(28) ends in "zab" and a shorter pattern is a prefix of a longer one.
// Bytes joined at a wrong offset show up as a content mismatch, unless the offset is out by a
// multiple of 26.
std::string pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

class UpdateDownload : public ::testing::Test {
 protected:
  // One server serves the whole suite. It has to exist before a fixture object is built, because
  // the client member reads its CA file.
  static void SetUpTestSuite() { server = new TestUpdateServer; }
  static void TearDownTestSuite() { delete server; }
  // The server outlives each test, so its request list is emptied here; otherwise ranges() and the
  // request counts would include earlier tests.
  void SetUp() override { server->clearRequests(); }

  // Stores the content on the server and builds the matching entry. Without sized the entry
  // carries size 0, meaning not given; without hashed its SHA-256 is empty. How the server answers
  // for the file is set separately by route().
  UpdateFile file(std::string name, std::string_view content, bool sized = true, bool hashed = true) {
    server->putFile(name, content);
    return {name, server->https("/f/" + name), sized ? std::int64_t(content.size()) : 0,
            hashed ? sha256Hex(content) : "", ""};
  }
  // Replaces the options of this name and keeps those of the others, since the whole map is sent
  // each time. Calling it again with no options therefore returns a misbehaving file to normal
  // service.
  void route(const std::string& name, json extra = json::object()) {
    extra["body_file"] = name;
    routes["/f/" + name] = extra;
    server->setRoutes(routes);
  }
  // Goes straight to downloadFile, so the steps of downloadUpdate around it are not exercised.
  // Some callers never create staging and so rely on downloadFile to make the folder.
  Status fetchOne(const UpdateFile& e, std::int64_t room = kUnsizedEntryCeiling) {
    return downloadFile(
        e, staging / e.Name, client, [](std::int64_t) {}, room);
  }
  DownloadContext context(EventSink* events = nullptr) {
    return {app.path(), staging, &client, events, {}, kUpdateTimeLimit, {}};
  }
  // The suffix goes after the full name: x.bin becomes x.bin.part.
  fs::path part(const std::string& name) const { return staging / (name + ".part"); }
  // One element per request in order of arrival, with "" for a request that had no Range header.
  // Comparing the list thus checks the number of requests as well as their offsets.
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& r : server->requests()) out.push_back(r["range"].is_null() ? "" : std::string(r["range"]));
    return out;
  }

  static TestUpdateServer* server;
  json routes = json::object();
  // Declared before staging, local and programLog, which are built from its path. Members are
  // destroyed in reverse order, so the log sink is gone before the folder is.
  TempDir app;
  fs::path staging = app / "staging";
  DownloadClient client{{server->caFile()}};
  testing::ScopedEnv local{"LOCALAPPDATA", (app / "data").string()};
  log::ScopedSink programLog{os::programLogSink(app.path())};
};
TestUpdateServer* UpdateDownload::server = nullptr;

TEST_F(UpdateDownload, ResumeAppendsOn206AndRewritesOn200) {
  const std::string content = pattern(1000);
  // Both rounds send the same range request and must end with the same file; only the server's
  // answer differs.
  for (const bool honour : {true, false}) {
    server->clearRequests();
    const auto e = file("x.bin", content);
    route("x.bin", honour ? json::object() : json{{"range", "ignore"}});
    fs::create_directories(staging);
    // With 200 the partial bytes must not survive: give them a wrong prefix.
    writeText(part("x.bin"), honour ? content.substr(0, 500) : std::string(500, '#'));
    ASSERT_TRUE(fetchOne(e));
    EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=500-"});
    EXPECT_EQ(readText(staging / "x.bin"), content) << honour;
    EXPECT_FALSE(fs::exists(part("x.bin")));
    // Clears the finished file so that the second round also starts from nothing but a partial.
    fs::remove(staging / "x.bin");
  }
}

TEST_F(UpdateDownload, OversizedPartialIsDroppedAndFetchedWhole) {
  const std::string content = pattern(1000);
  const auto e = file("x.bin", content);
  route("x.bin", {{"gzip", true}});
  fs::create_directories(staging);
  // 1200 bytes cannot be the start of a 1000-byte file, even though the first 1000 happen to be
  // right here. The partial is not cut down to size: the request goes out with no range.
  writeText(part("x.bin"), pattern(1200));
  ASSERT_TRUE(fetchOne(e));
  EXPECT_EQ(ranges(), std::vector<std::string>{""});
  EXPECT_EQ(server->requests()[0]["accept_encoding"], "gzip");
  EXPECT_EQ(readText(staging / "x.bin"), content);  // gzip was decoded before writing
}

TEST_F(UpdateDownload, ShortAndBrokenBodiesLeaveThePartialForTheNextStart) {
  const std::string content = pattern(1000);
  const auto e = file("x.bin", content);
  // Three attempts build up one file: 800 bytes arrive, then 100 more, then the last 100.
  route("x.bin", {{"truncate", 800}});
  auto got = fetchOne(e);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "x.bin 下载不完整（800/1000 字节）");
  EXPECT_EQ(fs::file_size(part("x.bin")), 800u);

  // The cut counts from the start of the resumed answer, not of the file, so the partial grows
  // from 800 to 900 bytes.
  route("x.bin", {{"cut_at", 100}});
  got = fetchOne(e);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("下载 x.bin 中断: ")) << got.error().message();
  EXPECT_EQ(fs::file_size(part("x.bin")), 900u);

  route("x.bin");
  ASSERT_TRUE(fetchOne(e));
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=800-", "bytes=900-"}));
  EXPECT_EQ(readText(staging / "x.bin"), content);
}

// A hostile server cannot fill the disk: the transfer stops at the declared
// size (or the room left in the update) and what came is removed at once.
TEST_F(UpdateDownload, BodiesPastTheirSizeStopAndLeaveNothing) {
  struct Case {
    std::string what;
    json route;
    std::int64_t size;  // 0: not given
    // Bytes still allowed for the update. It decides the outcome only in the last case, where no
    // size is given.
    std::int64_t room;
    std::string message;
  };
  const Case cases[] = {
      {"endless body", {{"endless", true}}, 40, kUnsizedEntryCeiling, "x.bin 超出声明的大小（40 字节），已停止下载"},
      {"a longer file than listed",
       {{"body", pattern(5000)}},
       40,
       kUnsizedEntryCeiling,
       "x.bin 超出声明的大小（40 字节），已停止下载"},
      // Some kilobytes on the wire: the unpacked bytes are what counts.
      {"a small gzip body that unpacks far past its size",
       {{"body", std::string(4 << 20, '0')}, {"gzip", true}},
       100000,
       kUnsizedEntryCeiling,
       "x.bin 超出声明的大小（100000 字节），已停止下载"},
      {"endless body of an unsized entry", {{"endless", true}}, 0, 3000, "x.bin 超出本次更新的总大小上限，已停止下载"},
  };
  for (const auto& c : cases) {
    UpdateFile e = file("x.bin", pattern(40));
    // Replaces the size of the 40 stored bytes with the one the case declares; with 0 only the
    // room limits the transfer.
    e.Size = c.size;
    json r = c.route;
    if (!r.contains("body")) r["body_file"] = "x.bin";
    // Set directly because route() would add a body_file to the cases that bring their own body.
    routes["/f/x.bin"] = r;
    server->setRoutes(routes);
    auto got = fetchOne(e, c.room);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().message(), c.message) << c.what;
    EXPECT_FALSE(fs::exists(part("x.bin"))) << c.what;
    EXPECT_FALSE(fs::exists(staging / "x.bin")) << c.what;
  }
}

// Bytes that stop coming end the transfer; those that came stay for a resume.
TEST_F(UpdateDownload, AStalledServerIsAbandoned) {
  // Gives up after one second of silence, which keeps the test short and is the number quoted in
  // the message below.
  DownloadClient impatient{{server->caFile(), false, std::chrono::seconds(1)}};
  const auto e = file("x.bin", pattern(1000));
  route("x.bin", {{"stall_at", 100}});
  auto got = downloadFile(
      e, staging / e.Name, impatient, [](std::int64_t) {}, kUnsizedEntryCeiling);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "下载 x.bin 中断: 服务器 1 秒没有送来数据，已放弃");
  EXPECT_EQ(fs::file_size(part("x.bin")), 100u);
}

// However the bytes come (here fast enough for the least rate), one update
// ends within its time limit, keeps what came and says so.
TEST_F(UpdateDownload, AnUpdatePastItsTimeLimitEndsAndKeepsWhatCame) {
  UpdateInfo info;
  info.Files = {file("x.bin", pattern(100000))};
  route("x.bin", {{"drip", 0.01}});
  DownloadContext ctx = context();
  // Shortened so that the test ends in about two seconds; the message repeats this value.
  ctx.timeLimit = std::chrono::seconds(2);
  auto got = downloadUpdate(info, ctx);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "更新下载超过 2 秒仍未完成，已停止；已下载的部分会保留，再次更新时接着下载");
  ASSERT_TRUE(fs::exists(part("x.bin")));
  // How much arrives in two seconds depends on timing, so only a non-empty partial is required.
  EXPECT_GT(fs::file_size(part("x.bin")), 0u);
}

#ifndef _WIN32
// Staging lies in the program's own folder: a link anywhere from there down,
// not only at staging itself, would send the files elsewhere. (Wine's links
// are not the reparse points of Windows.)
TEST_F(UpdateDownload, NoLinkOnTheWayToStaging) {
  TempDir elsewhere;
  const fs::path own = app / "data" / "quorvel";
  UpdateInfo info;
  info.Files = {file("x.bin", "abc")};
  route("x.bin");
  // First the parent of staging is the link, then staging itself.
  for (const fs::path& linked : {own / "update", own / "update" / "staging"}) {
    // Removes the link of the previous round without following it, so the target folder stays in
    // place.
    fs::remove_all(own);
    fs::create_directories(linked.parent_path());
    fs::create_directory_symlink(elsewhere.path(), linked);
    auto got =
        downloadUpdate(info, {app.path(), own / "update" / "staging", &client, nullptr, {}, kUpdateTimeLimit, own});
    ASSERT_FALSE(got) << linked;
    // The message names the link that was found, which in the first round is the parent and not
    // staging.
    EXPECT_EQ(got.error().message(), linked.string() + " 是符号链接或特殊文件，拒绝使用");
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << linked;
  }
  EXPECT_TRUE(server->requests().empty());
}
#endif

TEST_F(UpdateDownload, StatusAndConnectionFailures) {
  const auto e = file("x.bin", "abc");
  route("x.bin", {{"status", 404}});
  auto got = fetchOne(e);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "下载 x.bin 失败: 服务器返回 404");

  UpdateFile refused = e;
  // Nothing is expected to listen on this loopback port, so the connection itself fails.
  refused.URL = "https://127.0.0.1:1/x.bin";
  got = fetchOne(refused);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "下载 x.bin 失败: 服务器拒绝连接或无法到达");

  // Turned down for its scheme while the request is being built, so the host is not contacted.
  refused.URL = "http://update.example.org/x.bin";
  got = fetchOne(refused);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("构建下载请求失败: 更新地址必须使用 HTTPS")) << got.error().message();
}

TEST_F(UpdateDownload, PlanReportsVerifyDownloadAndDone) {
  EventRecorder events;
  UpdateInfo info;
  info.LatestVersion = "2.0";
  // 100 and 300 bytes make the total of 400 behind the percentages below: the first file alone is
  // 25.
  info.Files = {file("first.bin", pattern(100)), file("dir/second.bin", pattern(300))};
  route("first.bin");
  route("dir/second.bin");
  fs::create_directories(staging);
  writeText(staging / "first.bin", pattern(100));  // already staged and correct
  ASSERT_TRUE(downloadUpdate(info, context(&events)));
  EXPECT_EQ(readText(staging / "dir" / "second.bin"), pattern(300));
  EXPECT_EQ(ranges(), std::vector<std::string>{""});  // the staged file was not fetched again

  const auto all = events.all();
  // Guards the fixed positions read below; a shorter list would be indexed out of range.
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all.front().second, (json{{"phase", "verify"},
                                      {"file", "first.bin"},
                                      {"fileIndex", 1},
                                      {"fileCount", 2},
                                      {"downloaded", 100},
                                      {"total", 400},
                                      {"percent", 25}}));
  EXPECT_EQ(all[1].second["phase"], "download");
  EXPECT_EQ(all[1].second["downloaded"], 100);  // the first report of an entry comes at once
  EXPECT_EQ(all.back().second, (json{{"phase", "done"},
                                     {"file", ""},
                                     {"fileIndex", 2},
                                     {"fileCount", 2},
                                     {"downloaded", 400},
                                     {"total", 400},
                                     {"percent", 100}}));
  // A freshly fetched file is verified too, just before the final report.
  EXPECT_EQ(all[all.size() - 2].second["phase"], "verify");
  EXPECT_EQ(all[all.size() - 2].second["downloaded"], 400);
  for (const auto& [name, _] : all) EXPECT_EQ(name, kEventUpdateProgress);
  EXPECT_NE(
      readText(app / "quorvel-update.log").find("开始下载更新：目标版本 2.0，2 个文件，暂存目录 " + staging.string()),
      std::string::npos);
}

TEST_F(UpdateDownload, HashMismatchDeletesTheStagedFile) {
  UpdateInfo info;
  UpdateFile e = file("x.bin", "real content");
  // The size still matches what the server sends, so the hash is the only thing that can fail.
  e.SHA256 = sha256Hex("other content");
  info.Files = {e};
  route("x.bin");
  auto got = downloadUpdate(info, context());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "x.bin 哈希校验不通过（期望 " + e.SHA256 + "，实际 " + sha256Hex("real content") + "）");
  EXPECT_FALSE(fs::exists(staging / "x.bin"));
  EXPECT_FALSE(fs::exists(part("x.bin")));
}

TEST_F(UpdateDownload, EntriesWithoutHashAreRefusedBeforeAnyByte) {
  UpdateInfo info;
  // Entries are handled in order, so a.bin is fetched before free.txt is refused. The refusal
  // comes before any byte of that entry, not of the whole update.
  info.Files = {file("a.bin", "abc"), file("free.txt", "any length", true, false)};
  route("a.bin");
  route("free.txt");
  fs::create_directories(staging);
  writeText(staging / "free.txt", "any length");  // a staged copy is no excuse either
  auto got = downloadUpdate(info, context());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "free.txt 缺少 SHA-256，不下载");
  EXPECT_EQ(server->requests().size(), 1u);  // a.bin only
}

TEST_F(UpdateDownload, UnsizedEntriesAreCompleteAsTheyArriveAndReused) {
  EventRecorder events;
  UpdateInfo info;
  info.Files = {file("free.txt", "any length", false, true)};
  route("free.txt");
  ASSERT_TRUE(downloadUpdate(info, context(&events)));
  // The second run finds the staged copy matching its hash and sends no request, even with no size
  // to compare.
  ASSERT_TRUE(downloadUpdate(info, context(&events)));
  EXPECT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(readText(staging / "free.txt"), "any length");
  for (const auto& [_, e] : events.all()) {
    // With no size there is no total to divide by, so the percentage stays 0 until the update is
    // done.
    EXPECT_EQ(e["percent"], e["phase"] == "done" ? 100 : 0) << e;
  }
}

TEST_F(UpdateDownload, RefusedBeforeAnyByteWhenInstallFolderIsNotWritable) {
  // A regular file in place of the install folder, so nothing can be created inside it.
  writeText(app / "not-a-folder", "");
  UpdateInfo info;
  info.Files = {file("x.bin", "abc")};
  route("x.bin");
  auto got = downloadUpdate(info, {app / "not-a-folder", staging, &client, nullptr, {}, kUpdateTimeLimit, {}});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("当前安装目录不可写，请使用安装包更新: ")) << got.error().message();
  EXPECT_TRUE(server->requests().empty());

  // The address and size are fine and only the name climbs out of staging. The hash is empty too,
  // yet the path error is the one reported, so names are checked first.
  info.Files = {{"../escape.bin", server->https("/f/x.bin"), 3, "", ""}};
  got = downloadUpdate(info, context());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "文件名包含非法路径: \"../escape.bin\"");
}

}  // namespace
}  // namespace quorvel
