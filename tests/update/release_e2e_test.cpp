// The whole road of a release: the maintainers publish version B with
// quorvel-release, the local HTTPS server serves that tree, and an
// installation of version A checks, downloads, hands over to the real
// updater and comes back as B. Then the trees it must refuse, each leaving A
// as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <sstream>

#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "test_server.h"

namespace quorvel {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::ChildProcess;
using testing::readText;
using testing::TempDir;
using testing::TestUpdateServer;
using testing::writeText;

std::string program(std::string_view version) {
  // Each start adds a line such as "B 4711" to "started" in the working directory. exec keeps the
  // pid, so the number noted is also the one to kill.
  return fmt::format("#!/bin/sh\n# {0}\necho \"{0} $$\" >> started\nexec sleep 30\n", version);
}

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  // Keeps the permission bits and drops the file type. A file that cannot be read gives 0, which
  // differs from the modes the tests expect.
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

void writeFile(const fs::path& p, std::string_view content, unsigned mode) {
  fs::create_directories(p.parent_path());
  writeText(p, content);
  // Replaces the whole mode instead of adding to it, so the result does not depend on the umask of
  // the test run.
  fs::permissions(p, static_cast<fs::perms>(mode), fs::perm_options::replace);
}

// Every file of the folder with its content and mode, the update log aside.
std::map<std::string, std::pair<std::string, unsigned>> stateOf(const fs::path& dir) {
  // Keyed by the path relative to the folder, so a file that was added, removed, changed or given
  // another mode makes two states unequal. Empty folders are not seen.
  std::map<std::string, std::pair<std::string, unsigned>> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename() == "quorvel-update.log") continue;
    out[e.path().lexically_relative(dir).generic_string()] = {readText(e.path()), modeOf(e.path())};
  }
  return out;
}

// Runs the release tool and the update program as separate processes around one installation. The
// build folders are the input of publish(), which writes a tree; serve() puts that tree on the
// shared server, and runUpdate() lets the installation update from it. The folders are new for
// each test, the server is not.
class ReleaseRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new TestUpdateServer; }
  static void TearDownTestSuite() { delete server; }

  void SetUp() override {
    // Version A as installed, and the build folders of A and B.
    for (const auto& dir : {app, buildA}) {
      writeFile(dir / "quorvel", program("A"), 0755);
      fs::create_directories(dir);
      fs::copy_file(QUORVEL_UPDATER_PATH, dir / "quorvel-updater");
      writeFile(dir / "lib.so", "lib A", 0644);
      writeFile(dir / "docs" / "说明.txt", "A", 0644);
    }
    // Another mode than in the build folders (0644), to show that an update keeps the mode of a
    // file that is already there.
    fs::permissions(app / "docs" / "说明.txt", fs::perms(0640), fs::perm_options::replace);
    // The installation's own settings differ from those in B's build folder, so overwriting them
    // would show.
    writeFile(app / "config.json", "{\"teacher\":\"mine\"}", 0644);
    writeFile(buildB / "quorvel", program("B"), 0755);
    fs::copy_file(QUORVEL_UPDATER_PATH, buildB / "quorvel-updater");
    // 13 bytes long, the size named in the error expected for the file that never ends.
    writeFile(buildB / "lib.so", "lib B, longer", 0644);
    writeFile(buildB / "docs" / "说明.txt", "B", 0644);
    writeFile(buildB / "models" / "new.bin", "new in B", 0644);
    writeFile(buildB / "config.json", "{\"teacher\":\"the builder's\"}", 0644);
  }
  void TearDown() override {
    // Reads pairs of version and pid as the scripts wrote them and ends the programs that would
    // otherwise sleep on.
    std::istringstream in(readText(app / "started"));
    for (std::string version; in >> version;) {
      int pid = 0;
      if (in >> pid) ::kill(pid, SIGKILL);
    }
  }

  // Runs quorvel-release; fails the test when it fails.
  void release(std::vector<std::string> args) {
    args.insert(args.begin(), QUORVEL_RELEASE_PATH);
    ChildProcess p(args);
    // A tool that has not ended within 60 seconds fails here too. The ASSERT leaves only this
    // helper, so the calling test still goes on.
    ASSERT_EQ(p.waitFor(60s), 0) << p.errors();
  }
  void publish(const std::string& version, const fs::path& from, const fs::path& to) {
    release({"publish", "--version", version, "--from", from.string(), "--to", to.string(), "--base-url",
             server->https(""), "--key", testing::testPrivateKey().string(), "--notes", "版本 " + version});
  }
  // Serves the tree, with `overrides` for some of its paths.
  void serve(const fs::path& served, json overrides = json::object()) {
    // The whole update folder is one route; an override such as "/update/files/2.0/lib.so" changes
    // the answer for a single file in it.
    overrides["/update/"] = {{"dir", (served / "update").string()}};
    server->setRoutes(overrides);
  }

  // The program's update code as version A runs it: exit code and standard error.
  std::pair<int, std::string> runUpdate() {
    // The environment is passed on so that staging lies under this test's root, where the refusal
    // test looks for it.
    ChildProcess p({QUORVEL_HANDOFF_MAIN_PATH, app.string(), server->https("/update/manifest.json"), "1.0",
                    server->caFile(), testing::testPublicKey().string()},
                   {{"LOCALAPPDATA", (root / "data").string()}});
    const auto code = p.waitFor(120s);
    // -1 stands for no exit code within 120 seconds and so cannot be taken for a refusal, which
    // ends with 1.
    return {code.value_or(-1), p.errors()};
  }
  std::string log() const { return readText(app / "quorvel-update.log"); }

  static TestUpdateServer* server;
  TempDir root;
  testing::ScopedEnv local{"LOCALAPPDATA", (root / "data").string()};
  fs::path app = root / "install";
  fs::path buildA = root / "build-a";
  fs::path buildB = root / "build-b";
  fs::path tree = root / "served";
};
TestUpdateServer* ReleaseRoad::server = nullptr;

TEST_F(ReleaseRoad, APublishedReleaseIsInstalledAndRestartsAsB) {
  // Both versions go into the same tree, so that it holds a snapshot of 1.0 beside the manifest of
  // 2.0.
  publish("1.0", buildA, tree);
  publish("2.0", buildB, tree);
  // Renewed as the maintainers do between releases.
  release({"resign", "--to", tree.string(), "--key", testing::testPrivateKey().string(), "--expires-in", "40"});
  release({"verify", "--to", tree.string(), "--public-key", testing::testPublicKey().string()});
  serve(tree);

  const auto [code, errors] = runUpdate();
  // Exit code 0 means that the program was asked to quit for the install. The updater goes on
  // alone after that, so the files are compared only once its last log line has appeared.
  ASSERT_EQ(code, 0) << errors << "\n" << log();
  ASSERT_TRUE(
      testing::waitUntil([&] { return log().find("新版本已正常启动，更新流程结束") != std::string::npos; }, 30s))
      << log();
  EXPECT_EQ(readText(app / "quorvel"), program("B"));
  EXPECT_EQ(readText(app / "lib.so"), "lib B, longer");
  EXPECT_EQ(readText(app / "docs" / "说明.txt"), "B");
  EXPECT_EQ(readText(app / "models" / "new.bin"), "new in B");
  EXPECT_EQ(readText(app / "config.json"), "{\"teacher\":\"mine\"}");  // a build's settings are never shipped
  EXPECT_EQ(modeOf(app / "quorvel"), 0755u);
  // A replaced file keeps the mode it had in the installation, while the file new in B comes with
  // 0644.
  EXPECT_EQ(modeOf(app / "docs" / "说明.txt"), 0640u);
  EXPECT_EQ(modeOf(app / "models" / "new.bin"), 0644u);
  // A's script is never started, as the update program plays its part, so the first line written
  // must be B's. It may come a moment after the log line, hence the wait.
  EXPECT_TRUE(testing::waitUntil([&] { return readText(app / "started").starts_with("B "); }, 10s))
      << readText(app / "started");
  // The unchanged updater was vouched for by 1.0's snapshot and not fetched again.
  EXPECT_EQ(log().find("逐个校验"), std::string::npos) << log();
}

TEST_F(ReleaseRoad, TreesThatAreNotTheMaintainersLeaveAUntouched) {
  publish("1.0", buildA, tree);
  publish("2.0", buildB, tree);
  const fs::path older = root / "older";
  publish("0.9", buildB, older);  // a stale mirror: B's files under an older version

  const auto flipByte = [](const fs::path& p) {
    std::string s = readText(p);
    // Changes the first "lib.so" to "Lib.so". The length stays the same and the JSON stays
    // readable, so it takes the signature to notice the change. The document must contain the
    // name.
    s[s.find("lib.so")] = 'L';
    writeText(p, s);
  };
  const auto resign = [](const fs::path& doc, const fs::path& key) {
    // Signs the text as it stands now, so it has to come after the edit; otherwise the signature
    // error would hide the fault a case is about.
    writeText(fs::path(doc.string() + ".sig"), testing::signText(readText(doc), key));
  };
  const auto dropHash = [&](const fs::path& doc) {
    // Removes the hash of one file and signs the result with the maintainers' key, so the
    // signature is valid and the entry itself must be refused.
    json v = json::parse(readText(doc));
    for (auto& f : v["files"]) {
      if (f["name"] == "lib.so") f.erase("sha256");
    }
    writeText(doc, v.dump(2));
    resign(doc, testing::testPrivateKey());
  };
  // A working key whose public half the installation does not have.
  const fs::path otherKey = testing::newSigningKey(root / "other.pem");
  const fs::path manifest = "update/manifest.json";
  const fs::path first = root / "first";
  publish("1.0", buildA, first);  // A is the newest: a check offers repairs only
  // A signed document put where another is asked for, signature and all.
  const auto moveSigned = [](const fs::path& from, const fs::path& to) {
    // The empty ending copies the document, the second its signature. The signature stays valid in
    // the new place, so what the document says about itself has to give it away.
    for (const std::string sig : {"", ".sig"}) {
      fs::copy_file(from.string() + sig, to.string() + sig, fs::copy_options::overwrite_existing);
    }
  };
  // Signed as the earlier layout wrote it: without saying what it is.
  const auto earlierLayout = [&](const fs::path& doc) {
    json v = json::parse(readText(doc));
    v.erase("kind");
    v.erase("platform");
    writeText(doc, v.dump(2));
    resign(doc, testing::testPrivateKey());
  };
  const auto listConfig = [&](const fs::path& doc) {
    json v = json::parse(readText(doc));
    // Written with a capital C while the installation has config.json, so a comparison that minds
    // the case would let it pass.
    v["files"][0]["name"] = "Config.json";
    writeText(doc, v.dump(2));
    resign(doc, testing::testPrivateKey());
  };
  // Signed with the maintainers' key, with `field` set to `value` (null: left out).
  const auto signedWith = [&](const fs::path& doc, const std::string& field, const json& value) {
    json v = json::parse(readText(doc));
    // A null has to remove the field; assigning it would leave the field in the document with the
    // value null.
    if (value.is_null()) {
      v.erase(field);
    } else {
      v[field] = value;
    }
    writeText(doc, v.dump(2));
    resign(doc, testing::testPrivateKey());
  };
  // One tree to refuse: a copy of `base` is changed by `damage` and served with `overrides`.
  // `error` is more than the expected text: its "check: " or "start: " prefix and its ending also
  // choose which of the later checks apply.
  struct Case {
    std::string what;
    fs::path base;
    std::function<void(const fs::path&)> damage;
    std::string error;
    json overrides = json::object();  // what the server answers instead of the tree
  };
  // The prefix is the step at which the update program gave up. The older tree passes the check,
  // as it merely offers nothing newer than 1.0, and is refused at the start of the download. The
  // last two cases get as far as fetching the file, so their errors carry neither prefix.
  const Case cases[] = {
      {"manifest changed by one byte", tree, [&](const fs::path& t) { flipByte(t / manifest); },
       "check: 更新清单签名无效"},
      {"manifest signed by another key", tree, [&](const fs::path& t) { resign(t / manifest, otherKey); },
       "check: 更新清单签名无效"},
      {"manifest signature missing", tree, [&](const fs::path& t) { fs::remove(t / "update/manifest.json.sig"); },
       "check: 更新清单签名无效"},
      {"a file entry without hash, signed", tree,
       [&](const fs::path& t) {
         // The hash is taken out of both documents, so that they still agree with each other and
         // the missing value is what gets refused.
         dropHash(t / manifest);
         dropHash(t / "update/snapshots/2.0.json");
       },
       "check: 更新清单中的文件 \"lib.so\" 缺少 SHA-256 或大小"},
      {"an older version", older, [](const fs::path&) {}, "start: 没有可用的更新，请先检查更新"},
      {"snapshot changed after signing", tree, [&](const fs::path& t) { flipByte(t / "update/snapshots/2.0.json"); },
       "check: 更新清单签名无效"},
      {"mix and match: 1.0's signed snapshot as 2.0's", tree,
       [&](const fs::path& t) { moveSigned(t / "update/snapshots/1.0.json", t / "update/snapshots/2.0.json"); },
       "check: 更新文档与所请求的版本或类型不符"},
      {"repair from an older signed manifest served as 1.0's snapshot", first,
       [&](const fs::path& t) { moveSigned(older / manifest, t / "update/snapshots/1.0.json"); },
       "check: 更新文档与所请求的版本或类型不符"},
      {"manifest of the earlier layout", tree, [&](const fs::path& t) { earlierLayout(t / manifest); },
       "check: 更新文档是旧格式"},
      {"snapshot of the earlier layout for a repair", first,
       [&](const fs::path& t) { earlierLayout(t / "update/snapshots/1.0.json"); }, "check: 更新文档是旧格式"},
      {"a signed manifest naming the installation's settings", tree,
       [&](const fs::path& t) { listConfig(t / manifest); }, "check: 更新清单中的文件 \"Config.json\" 不可由更新写入"},
      {"a manifest without expiry, as the earlier tool wrote it", tree,
       [&](const fs::path& t) { signedWith(t / manifest, "expires", nullptr); },
       "check: 更新信息已过期（清单没有注明有效期）"},
      {"a manifest replayed past its expiry", tree,
       [&](const fs::path& t) { signedWith(t / manifest, "expires", "2025-01-01T00:00:00Z"); },
       "check: 更新信息已过期（有效期到 2025-01-01"},
      {"a repair from another product's documents", first,
       [&](const fs::path& t) {
         // Both documents name the same other product, so comparing them with each other would
         // find nothing wrong.
         signedWith(t / manifest, "product", "else");
         signedWith(t / "update/snapshots/1.0.json", "product", "else");
       },
       "check: 更新文档与所请求的版本或类型不符"},
      {"a file that never ends",
       tree,
       [](const fs::path&) {},
       "lib.so 超出声明的大小（13 字节），已停止下载",
       {{"/update/files/2.0/lib.so", {{"endless", true}}}}},
      {"a file sent on to plain HTTP elsewhere",
       tree,
       [](const fs::path&) {},
       "更新地址必须使用 HTTPS: http://192.0.2.1:9/lib.so",
       {{"/update/files/2.0/lib.so", {{"redirect", "http://192.0.2.1:9/lib.so"}}}}},
  };
  // Taken once for all cases, since none of them may change the installation. If one did, the
  // cases after it would fail as well.
  const auto before = stateOf(app);
  for (const auto& c : cases) {
    TempDir copy;
    // A fresh copy for each case, so the damage done to one does not reach the next.
    fs::copy(c.base, copy.path(), fs::copy_options::recursive);
    c.damage(copy.path());
    serve(copy.path(), c.overrides);
    const fs::path staging = root / "data" / "quorvel" / "update" / "staging";
    // Staging and log are cleared before the run, so what is found afterwards comes from this case
    // alone.
    fs::remove_all(staging);
    fs::remove(app / "quorvel-update.log");
    const auto [code, errors] = runUpdate();
    // 1 is the code for a refused step; wrong arguments would give 64 and a run without an end -1.
    EXPECT_EQ(code, 1) << c.what;
    EXPECT_NE(errors.find(c.error), std::string::npos) << c.what << ": " << errors;
    EXPECT_EQ(stateOf(app), before) << c.what;
    // A refused check downloads nothing; a refused download leaves nothing of that file to install or resume.
    if (c.error.starts_with("check: ") || c.error.starts_with("start: ")) {
      EXPECT_FALSE(fs::exists(staging)) << c.what;
    } else {
      // Checks both the finished name and the partial one, as a kept part would be resumed by the
      // next download.
      EXPECT_FALSE(fs::exists(staging / "lib.so") || fs::exists(staging / "lib.so.part")) << c.what;
    }
    if (c.error.ends_with("签名无效") || c.error.ends_with("不符")) {
      // The log has the message without the step's prefix and goes on after a colon: "check:
      // 更新清单签名无效" is looked for as "更新清单签名无效：".
      EXPECT_NE(log().find(c.error.substr(std::string_view("check: ").size()) + "："), std::string::npos)
          << c.what << ": " << log();
      // The log also has to name an address on the server, so that a refused document can be
      // traced to where it came from.
      EXPECT_NE(log().find(server->https("/update/")), std::string::npos) << c.what << ": " << log();
    }
  }
}

}  // namespace
}  // namespace quorvel
