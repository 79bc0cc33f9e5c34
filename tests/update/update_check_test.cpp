// The update check against a real HTTPS server on loopback.
#include "update/update_check.h"
#include "update/update_expiry.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "platform/os/program_log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "test_server.h"

namespace quorvel {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::manifestDoc;
using testing::readText;
using testing::sha256Hex;
using testing::snapshotDoc;
using testing::TempDir;
using testing::testUpdateKey;
using testing::TestUpdateServer;
using testing::writeText;

// The size and hash are taken from `content`, so a test says what the server claims about a file
// by giving its bytes. An empty `platform` leaves the key out instead of listing it blank.
json entry(std::string_view name, std::string_view content, std::string_view platform = "") {
  json e = {{"name", name},
            {"url", "https://127.0.0.1/f/" + std::string(name)},
            {"size", content.size()},
            {"sha256", sha256Hex(content)}};
  if (!platform.empty()) e["platform"] = platform;
  return e;
}

// One server serves the whole suite, since each start means a new process and new certificates.
// SetUp clears the request log but not the routes: those of the test before stay in force until a
// test sets its own. The program folder `app` is new for each test, as gtest makes a new fixture
// object for it.
class UpdateCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new TestUpdateServer; }
  static void TearDownTestSuite() { delete server; }
  void SetUp() override { server->clearRequests(); }

  // `manifest` in this build's layout.
  Result<UpdateInfo> check(const json& manifest, std::string version, json more = json::object()) {
    // The manifest joins the routes in `more`, and all of them are signed together, so a test
    // hands in only its snapshots and gets a server whose documents pass the signature check.
    more["/update/manifest.json"] = {{"body", testing::manifestDoc(manifest).dump()}};
    server->setSignedRoutes(more);
    return computeUpdateInfo(app.path(), source(server->https("/update/manifest.json"), std::move(version)));
  }
  // As the product asks: HTTPS only, the test CA and the test key.
  static UpdateSource source(std::string url, std::string version, bool withCA = true) {
    // Plain HTTP stays refused, even to loopback, unless a test turns on http.allowLoopbackHttp
    // afterwards.
    return {std::move(url), std::move(version), {withCA ? server->caFile() : "", false}, testUpdateKey()};
  }
  std::string log() const { return readText(app / "quorvel-update.log"); }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : server->requests()) out.push_back(r["path"]);
    return out;
  }

  static TestUpdateServer* server;
  // Declared before the two members below because both are built from its path, and destroyed
  // after them.
  TempDir app;
  testing::ScopedEnv local{"LOCALAPPDATA", (app / "data").string()};
  log::ScopedSink programLog{os::programLogSink(app.path())};
};
TestUpdateServer* UpdateCheck::server = nullptr;

std::vector<std::string> names(const std::vector<UpdateFile>& files) {
  std::vector<std::string> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(f.Name);
  return out;
}

// The table walks through the outcomes with one folder: same.dll is right, old.dll has the right
// size but other content, grown.dll has 5 bytes where the snapshot says 6, and Sub\New.dll is not
// there.
TEST_F(UpdateCheck, FiveOutcomesAndTheirMessages) {
  writeText(app / "same.dll", "same");
  writeText(app / "old.dll", "old!");
  writeText(app / "grown.dll", "short");
  const json same = entry("same.dll", "same");
  const json changed = entry("old.dll", "new!");  // same size, other content
  struct Case {
    std::string latest, version;
    json files;
    json ownSnapshot;  // the running version's snapshot, when the server has one
    bool hasUpdate, needsRepair;
    std::string message;
  };
  // Against this list two files need repair: grown.dll by its size and Sub\New.dll by its absence.
  // old.dll is not in it, so its content plays no part in a repair.
  const json own = snapshotDoc({{"product", "quorvel"},
                                {"version", "1.3.0"},
                                {"files", {same, entry("grown.dll", "longer"), entry("Sub\\New.dll", "n")}}});
  // Versions compare by number, part by part: 1.10.0 is newer than 1.9.9 because 10 exceeds 9, and
  // v1.3 equals 1.3.0 because the leading v is dropped and a missing part counts as zero. A newer
  // version whose files all match already, as in the fourth case, is no update.
  const Case cases[] = {
      {"1.4.0", "1.3.0", json::array(), nullptr, false, false, "服务端未提供可更新的文件"},
      {"v1.3", "1.3.0", json::array({same}), nullptr, false, false, "已是最新版本（1.3.0）"},
      {"1.10.0", "1.9.9", json::array({same, changed}), nullptr, true, false,
       "发现新版本 1.10.0（当前 1.9.9），需更新 1 个文件（约 0 MB）"},
      {"1.10.0", "1.9.9", json::array({same}), nullptr, false, false, "本地程序文件已与 1.10.0 一致"},
      // An older manifest offers nothing, not even a repair, whatever its list says.
      {"1.2.0", "1.3.0", json::array({changed, entry("Sub\\New.dll", "n")}), own, false, false,
       "已是最新版本（1.3.0）"},
      // A repair follows the running version's own snapshot, not the manifest's list.
      {"1.3.0", "1.3.0", json::array({changed, entry("evil.dll", "x")}), own, false, true,
       "当前版本 1.3.0 有 2 个文件缺失或大小不符：grown.dll、Sub\\New.dll"},
  };
  for (const auto& c : cases) {
    json manifest = {{"product", "quorvel"}, {"latest", c.latest}, {"notes", "n"}, {"force", true}, {"files", c.files}};
    json routes = json::object();
    if (!c.ownSnapshot.is_null()) {
      // The running version's snapshot is looked for beside the one the manifest names. For latest
      // 1.2.0 the manifest names /snap/1.2.0.json, which is not served, while /snap/1.3.0.json is
      // there with two files to repair, so the empty result shows that the version alone decides.
      manifest["snapshot"] = server->https("/snap/" + c.latest + ".json");
      routes["/snap/1.3.0.json"] = {{"body", c.ownSnapshot.dump()}};
    }
    auto info = check(manifest, c.version, routes);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->Message, c.message);
    EXPECT_EQ(info->HasUpdate, c.hasUpdate) << c.message;
    EXPECT_EQ(info->NeedsRepair, c.needsRepair) << c.message;
    EXPECT_EQ(info->RepairFiles.has_value(), c.needsRepair);
    if (c.needsRepair) {
      EXPECT_EQ(*info->RepairFiles, names(info->Files));
    }
    if (!c.hasUpdate && !c.needsRepair) {
      EXPECT_TRUE(info->Files.empty()) << c.message;
    }
    EXPECT_EQ(info->LatestVersion, c.latest);
    EXPECT_TRUE(info->Force);
    EXPECT_EQ(info->Notes, "n");
  }
  EXPECT_NE(log().find("更新清单的版本 1.2.0 低于当前版本 1.3.0，不提供更新或修复"), std::string::npos) << log();
}

TEST_F(UpdateCheck, ManifestFailuresAreReported) {
  // The notes alone fill 1 MiB, so the whole document is longer. It is signed in full, and the
  // failure comes from the client having read only a part; gzip makes the transfer small and
  // changes nothing.
  const std::string big = manifestDoc({{"latest", "2.0"}, {"notes", std::string(1048576, 'x')}}).dump();
  struct Case {
    json route;
    std::string prefix;
  };
  // A latest of one space counts as missing, while a number in its place fails the parsing. That
  // message goes on with further text about the failure, which is why only the openings are
  // compared.
  const Case cases[] = {
      {{{"status", 500}, {"body", "{}"}}, "更新服务器返回 500"},
      {{{"body", manifestDoc({{"latest", " "}}).dump()}}, "更新清单缺少 latest 字段"},
      {{{"body", manifestDoc({{"latest", 3}}).dump()}}, "解析更新清单失败: "},
      // Bytes past the limit are not read, so what was read is not what was signed.
      {{{"body", big}}, "更新清单签名无效"},
      {{{"body", big}, {"gzip", true}}, "更新清单签名无效"},  // the limit counts decoded bytes
  };
  for (const auto& c : cases) {
    server->setSignedRoutes({{"/update/manifest.json", c.route}});
    auto info = computeUpdateInfo(app.path(), source(server->https("/update/manifest.json"), "1.0"));
    ASSERT_FALSE(info) << c.prefix;
    EXPECT_TRUE(info.error().message().starts_with(c.prefix)) << info.error().message();
  }
  auto missing = computeUpdateInfo(app.path(), source(server->https("/nothing"), "1.0"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "更新服务器返回 404");
}

TEST_F(UpdateCheck, RequestCarriesCacheBreakerAndNoCacheAndFollowsRedirects) {
  const json manifest = manifestDoc({{"latest", "1.0"}});
  // setSignedRoutes would not do here: it signs only routes with a body, so the signature would
  // land at /real.json.sig, while the client asks for it beside the address it was given.
  server->setRoutes({{"/update/manifest.json", {{"redirect", "/hop1"}}},
                     {"/hop1", {{"redirect", "/real.json"}, {"status", 301}}},
                     {"/real.json", {{"body", manifest.dump()}, {"gzip", true}}},
                     {"/update/manifest.json.sig", {{"body", testing::signText(manifest.dump())}}}});
  // The spaces around the address test that it is trimmed, and its own query must survive with the
  // cache breaker joined on by "&".
  auto info = computeUpdateInfo(app.path(), source(" " + server->https("/update/manifest.json?x=1") + " ", "1.0"));
  ASSERT_TRUE(info) << info.error().message();
  const auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_TRUE(std::string(reqs[0]["query"]).starts_with("x=1&t=")) << reqs[0]["query"];
  EXPECT_EQ(reqs[0]["cache_control"], "no-cache");
  EXPECT_EQ(reqs[2]["path"], "/real.json");
  // The signature lies beside the address asked for, before its query.
  EXPECT_EQ(reqs[3]["path"], "/update/manifest.json.sig");
  EXPECT_TRUE(std::string(reqs[3]["query"]).starts_with("x=1&t=")) << reqs[3]["query"];
}

TEST_F(UpdateCheck, TransportFailuresAndPlainHttpAwayFromLoopback) {
  json routes;
  // Twelve redirects in a row, from /r0 to /r12, which has no route: a client that followed them
  // all would report a 404 instead of too many redirects.
  for (int i = 0; i <= 11; ++i) routes["/r" + std::to_string(i)] = {{"redirect", "/r" + std::to_string(i + 1)}};
  server->setRoutes(routes);
  const std::string tooMany = computeUpdateInfo(app.path(), source(server->https("/r0"), "1")).error().message();
  EXPECT_EQ(tooMany, "无法连接更新服务器（服务器转向次数过多）");
  // The library's own words are for the program log only.
  EXPECT_NE(log().find("redirects followed"), std::string::npos) << log();

#ifndef _WIN32
  // Without the test CA the server's certificate is not trusted. Under Wine,
  // Windows' TLS checks no certificate by itself: there the given CA is what
  // makes the check, as the next test shows.
  const std::string untrusted =
      computeUpdateInfo(app.path(), source(server->https("/r0"), "1", false)).error().message();
  EXPECT_EQ(untrusted, "无法连接更新服务器（服务器证书未通过验证）");
#endif

  const std::string plain =
      computeUpdateInfo(app.path(), source("http://update.example.org/m.json", "1", false)).error().message();
  EXPECT_TRUE(plain.starts_with("构建请求失败: 更新地址必须使用 HTTPS")) << plain;
}

// The server must prove who it is with the CA the client was given (on Windows
// too, where the system's TLS checks through that file).
TEST_F(UpdateCheck, ACertificateFromAnotherAuthorityOrForAnotherNameIsRefused) {
  const json manifest = manifestDoc({{"latest", "1.0"}});
  const json routes = {{"/update/manifest.json", {{"body", manifest.dump()}}}};
  // This second server makes certificates of its own in its own folder, so its CA differs from the
  // suite's, and its certificate names neither localhost nor the loopback address.
  TestUpdateServer misnamed("elsewhere.invalid");
  misnamed.setSignedRoutes(routes);
  server->setSignedRoutes(routes);
  const auto checkWith = [&](const std::string& url, const std::string& caFile) {
    return computeUpdateInfo(app.path(), UpdateSource{url, "1.0", {caFile, false}, testUpdateKey()});
  };
  // The good pair comes first: with the same document and signature, the two refusals below can
  // only come from the certificate.
  ASSERT_TRUE(checkWith(server->https("/update/manifest.json"), server->caFile()));
  for (const auto& [what, refused] : {
           std::pair{"another authority", checkWith(server->https("/update/manifest.json"), misnamed.caFile())},
           std::pair{"another name", checkWith(misnamed.https("/update/manifest.json"), misnamed.caFile())},
       }) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("无法连接更新服务器（")) << refused.error().message();
  }
}

// The product never speaks plain HTTP, not even to this machine: a server may
// not send it to whatever listens on a loopback port.
TEST_F(UpdateCheck, PlainHttpToLoopbackOnlyAsATestSetting) {
  const json manifest = manifestDoc({{"latest", "1.0"}});
  server->setSignedRoutes({{"/m.json", {{"body", manifest.dump()}}},
                           {"/to-plain", {{"redirect", server->http("/m.json")}}},
                           {"/away", {{"redirect", "http://192.0.2.1:9/m.json"}}}});
  const auto plainRequests = [] {
    int n = 0;
    for (const auto& r : server->requests()) n += r["tls"] == false;
    return n;
  };
  const std::string direct = computeUpdateInfo(app.path(), source(server->http("/m.json"), "1")).error().message();
  EXPECT_TRUE(direct.starts_with("构建请求失败: 更新地址必须使用 HTTPS")) << direct;
  const std::string redirected =
      computeUpdateInfo(app.path(), source(server->https("/to-plain"), "1")).error().message();
  EXPECT_EQ(redirected, "无法连接更新服务器（更新地址必须使用 HTTPS: " + server->http("/m.json") + "）");
  EXPECT_EQ(plainRequests(), 0);
  // The request count alone would miss a client that connected and then sent nothing, so the
  // connections are counted too.
  EXPECT_EQ(server->plainConnections(), 0);  // refused before connecting

  UpdateSource test = source(server->http("/m.json"), "1");
  test.http.allowLoopbackHttp = true;
  auto info = computeUpdateInfo(app.path(), test);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(plainRequests(), 2);  // the manifest and its signature
  // Even then a loopback server may not send the client on to plain HTTP elsewhere.
  test.manifestURL = server->http("/away");
  const std::string away = computeUpdateInfo(app.path(), test).error().message();
  EXPECT_TRUE(away.starts_with("无法连接更新服务器（")) << away;
}

// Each way a server's documents can fail to be the maintainers': the check
// ends with no update and no repair, and the log names the address.
TEST_F(UpdateCheck, DocumentsThatAreNotSignedAsServedAreRefused) {
  writeText(app / "a.dll", "old");
  const json a = entry("a.dll", "new!");
  const json manifest = manifestDoc({{"latest", "2.0"}, {"snapshot", server->https("/snap/2.0.json")}, {"files", {a}}});
  const json latest = snapshotDoc({{"version", "2.0"}, {"files", {a}}});
  const json running = snapshotDoc({{"version", "1.0"}, {"files", {entry("a.dll", "old")}}});
  const auto signedAs = [](const json& doc) { return json{{"body", testing::signText(doc.dump())}}; };
  const fs::path otherKey = testing::newSigningKey(app / "other.pem");
  json unhashed = manifest, unsized = manifest;
  unhashed["files"][0].erase("sha256");
  unsized["files"][0].erase("size");
  std::string changed = manifest.dump();
  // The first "2.0" in the text is the value of latest, because keys are written in alphabetical
  // order and those before it do not contain it. It becomes "3.0", still well-formed JSON, so only
  // the signature can give the change away.
  changed[changed.find("2.0")] = '3';
  struct Case {
    std::string what;
    json routes;  // on top of the good ones
    std::string message, logged;
  };
  const std::string m = server->https("/update/manifest.json");
  // Each case swaps out only the routes it names. A signature is 64 bytes and 84 base64 characters
  // decode to 63, so that case is one byte short. The snapshot with one more space parses to the
  // same JSON and is still refused, since the signature covers the bytes as served. A snapshot
  // that arrives but fails its signature ends the check, whichever version it belongs to; there is
  // no falling back to the manifest's list.
  const Case cases[] = {
      {"manifest changed by one byte",
       {{"/update/manifest.json", {{"body", changed}}}, {"/update/manifest.json.sig", signedAs(manifest)}},
       "更新清单签名无效",
       "更新清单签名无效：签名与文档不符：" + m},
      {"signed by another key",
       {{"/update/manifest.json.sig", {{"body", testing::signText(manifest.dump(), otherKey)}}}},
       "更新清单签名无效",
       "签名与文档不符：" + m},
      {"signature missing",
       {{"/update/manifest.json.sig", {{"status", 404}}}},
       "更新清单签名无效",
       "无法取得签名 " + m + ".sig（更新服务器返回 404）"},
      {"signature not base64",
       {{"/update/manifest.json.sig", {{"body", "not a signature!"}}}},
       "更新清单签名无效",
       "签名与文档不符：" + m},
      {"signature of 63 bytes",
       {{"/update/manifest.json.sig", {{"body", std::string(84, 'A')}}}},
       "更新清单签名无效",
       "签名与文档不符：" + m},
      {"entry without hash",
       {{"/update/manifest.json", {{"body", unhashed.dump()}}}, {"/update/manifest.json.sig", signedAs(unhashed)}},
       "更新清单中的文件 \"a.dll\" 缺少 SHA-256 或大小",
       m},
      {"entry without size",
       {{"/update/manifest.json", {{"body", unsized.dump()}}}, {"/update/manifest.json.sig", signedAs(unsized)}},
       "更新清单中的文件 \"a.dll\" 缺少 SHA-256 或大小",
       m},
      {"newest snapshot changed after signing",
       {{"/snap/2.0.json", {{"body", latest.dump() + " "}}}, {"/snap/2.0.json.sig", signedAs(latest)}},
       "更新清单签名无效",
       "签名与文档不符：" + server->https("/snap/2.0.json")},
      {"newest snapshot unsigned",
       {{"/snap/2.0.json.sig", {{"status", 404}}}},
       "更新清单签名无效",
       "无法取得签名 " + server->https("/snap/2.0.json.sig")},
      {"running version's snapshot signed by another key",
       {{"/snap/1.0.json.sig", {{"body", testing::signText(running.dump(), otherKey)}}}},
       "更新清单签名无效",
       "签名与文档不符：" + server->https("/snap/1.0.json")},
  };
  for (const auto& c : cases) {
    json routes = {{"/update/manifest.json", {{"body", manifest.dump()}}},
                   {"/snap/2.0.json", {{"body", latest.dump()}}},
                   {"/snap/1.0.json", {{"body", running.dump()}}}};
    // The case's routes replace the good ones by path, and setSignedRoutes then signs only what
    // has no signature route yet, so a bad signature is not overwritten.
    routes.update(c.routes);
    server->setSignedRoutes(routes);
    fs::remove(app / "quorvel-update.log");
    auto info = computeUpdateInfo(app.path(), source(m, "1.0"));
    ASSERT_FALSE(info) << c.what << ": " << info->Message;
    EXPECT_EQ(info.error().message(), c.message) << c.what;
    EXPECT_NE(log().find(c.logged), std::string::npos) << c.what << ":\n" << log();
  }
  // The same documents, signed as served, offer the update.
  server->setSignedRoutes({{"/update/manifest.json", {{"body", manifest.dump()}}},
                           {"/snap/2.0.json", {{"body", latest.dump()}}},
                           {"/snap/1.0.json", {{"body", running.dump()}}}});
  auto info = computeUpdateInfo(app.path(), source(m, "1.0"));
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_TRUE(info->HasUpdate);
}

// Signed by the right key, but not the document asked for: each ends the
// check, however well the rest of the server's documents fit.
TEST_F(UpdateCheck, SignedDocumentsOtherThanTheOneAskedForAreRefused) {
  writeText(app / "a.dll", "old");
  const json a = entry("a.dll", "new!");
  const json manifest = manifestDoc(
      {{"product", "quorvel"}, {"latest", "2.0"}, {"snapshot", server->https("/snap/2.0.json")}, {"files", {a}}});
  const json latest = snapshotDoc({{"product", "quorvel"}, {"version", "2.0"}, {"files", {a}}});
  const json running = snapshotDoc({{"product", "quorvel"}, {"version", "1.0"}, {"files", {entry("a.dll", "old")}}});
  const auto with = [](json doc, const std::string& key, json value) {
    doc[key] = std::move(value);
    return doc;
  };
  // The added entry comes after a good one and has a size and a hash, so only its name can be the
  // reason for a refusal.
  const auto listing = [&](const std::string& name) { return with(manifest, "files", {a, entry(name, "x")}); };
  const std::string mismatch = "更新文档与所请求的版本或类型不符";
  // These names can reach something other than they spell. Windows ignores case and drops trailing
  // dots and spaces, so "PHONE_MIC.KEY. " opens phone_mic.key; CONFIG~1.JSO has the form of an 8.3
  // short name; and Con counts as a device name even in a folder and with an extension. One such
  // name ends the whole check instead of being skipped.
  const std::string notInstallable = "不可由更新写入（属于本机安装、是 Windows 的设备名或短文件名，或名称含控制字符）";
  struct Case {
    std::string what;
    json manifest, latest, running;
    std::string message;
  };
  // All of these get a right signature, so the fields must tell the documents apart. An empty kind
  // or platform is reported as the earlier layout, while a wrong one, or a blank version or
  // product, is a mismatch. Where the manifest stands in for the snapshot it is given version 2.0,
  // which leaves its kind to give it away. The NUL case passes a length of 7 because a string made
  // from the literal alone would end at the NUL.
  const Case cases[] = {
      {"newest snapshot for another system", manifest, with(latest, "platform", "other-os"), running, mismatch},
      {"newest snapshot of another product", manifest, with(latest, "product", "else"), running, mismatch},
      {"the manifest served as the newest snapshot", manifest, with(manifest, "version", "2.0"), running, mismatch},
      {"running version's snapshot of 2.0", manifest, latest, with(running, "version", "2.0"), mismatch},
      {"manifest for another system", with(manifest, "platform", "other-os"), latest, running, mismatch},
      {"a snapshot served as the manifest", with(manifest, "kind", "snapshot"), latest, running, mismatch},
      {"manifest without platform", with(manifest, "platform", ""), latest, running,
       "更新文档是旧格式（未签明类型和平台），不予采用"},
      {"snapshot without version", manifest, with(latest, "version", " "), running, mismatch},
      {"snapshot of the earlier layout", manifest, with(latest, "kind", ""), running,
       "更新文档是旧格式（未签明类型和平台），不予采用"},
      {"a name with a NUL", listing(std::string("b.dll\0x", 7)), latest, running,
       "更新清单中的文件 \"b.dll\\u0000x\" " + notInstallable},
      {"the phone key, as Windows would find it", listing("PHONE_MIC.KEY. "), latest, running,
       "更新清单中的文件 \"PHONE_MIC.KEY. \" " + notInstallable},
      {"the settings by their short name", listing("CONFIG~1.JSO"), latest, running,
       "更新清单中的文件 \"CONFIG~1.JSO\" " + notInstallable},
      {"a device in a folder", listing("models\\Con.txt"), latest, running,
       "更新清单中的文件 \"models\\\\Con.txt\" " + notInstallable},
      {"manifest of another product", with(manifest, "product", "else"), latest, running, mismatch},
      {"manifest without product", with(manifest, "product", ""), latest, running, mismatch},
  };
  for (const auto& c : cases) {
    server->setSignedRoutes({{"/update/manifest.json", {{"body", c.manifest.dump()}}},
                             {"/snap/2.0.json", {{"body", c.latest.dump()}}},
                             {"/snap/1.0.json", {{"body", c.running.dump()}}}});
    auto info = computeUpdateInfo(app.path(), source(server->https("/update/manifest.json"), "1.0"));
    ASSERT_FALSE(info) << c.what << ": " << info->Message;
    EXPECT_EQ(info.error().message(), c.message) << c.what;
  }
  EXPECT_EQ(readText(app / "a.dll"), "old");
}

// A repair follows the running version's own snapshot; neither it nor the
// manifest may be another product's, signed with the same key.
TEST_F(UpdateCheck, TheProductIsCheckedAlsoForARepair) {
  // The file has 7 bytes and the snapshot says 4, so it needs repair by its size alone.
  writeText(app / "a.dll", "damaged");
  const json own = {{"version", "1.0"}, {"files", {entry("a.dll", "good")}}};
  struct Case {
    std::string what, manifestProduct, snapshotProduct;
    bool repaired;
  };
  // The product is compared without regard to case, so "Quorvel" passes. An empty product is kept
  // as it is, because the defaults fill in only an absent field, and is refused.
  const Case cases[] = {
      {"both ours", "quorvel", "Quorvel", true},
      {"manifest of another product", "else", "quorvel", false},
      {"snapshot of another product", "quorvel", "else", false},
      {"both of another product", "else", "else", false},
      {"neither names one", "", "", false},
  };
  for (const auto& c : cases) {
    json snapshot = own;
    snapshot["product"] = c.snapshotProduct;
    // Latest and running version are both 1.0, so no update can come into play, and the manifest
    // has no file list, which leaves the snapshot as the one source of the repair.
    auto info =
        check({{"product", c.manifestProduct}, {"latest", "1.0"}, {"snapshot", server->https("/snap/1.0.json")}}, "1.0",
              {{"/snap/1.0.json", {{"body", snapshotDoc(snapshot).dump()}}}});
    if (c.repaired) {
      ASSERT_TRUE(info) << c.what << ": " << info.error().message();
      EXPECT_TRUE(info->NeedsRepair) << c.what;
    } else {
      ASSERT_FALSE(info) << c.what << ": " << info->Message;
      EXPECT_EQ(info.error().message(), "更新文档与所请求的版本或类型不符") << c.what;
    }
  }
}

// A manifest holds until its expiry by this computer's clock. One past it, or
// without one (it could be replayed for ever), offers nothing at all.
TEST_F(UpdateCheck, AnExpiredManifestIsRefused) {
  writeText(app / "a.dll", "old");
  const json a = entry("a.dll", "new!");
  struct Case {
    std::string what;
    json expires;  // null: none
    std::string now;
    std::string message;  // empty: taken
  };
  const std::string until = "2027-01-15T04:30:00Z";
  // The expiry moment itself is already too late: a second before it the manifest is taken, at
  // 04:30:00 it is not. A date alone, an offset such as +08:00 and a day like 30 February are not
  // recognised as an expiry, and a blank one counts as none.
  const Case cases[] = {
      {"a day before", until, "2027-01-14T04:30:00Z", ""},
      {"a second before", until, "2027-01-15T04:29:59Z", ""},
      {"at the moment", until, "2027-01-15T04:30:00Z",
       "更新信息已过期（有效期到 2027-01-15，本机日期 2027-01-15；如果电脑的日期不对，请先改正再检查更新）"},
      {"replayed a year on", until, "2028-01-15T00:00:00Z",
       "更新信息已过期（有效期到 2027-01-15，本机日期 2028-01-15；如果电脑的日期不对，请先改正再检查更新）"},
      {"without expiry, as the earlier layout", nullptr, "2027-01-14T00:00:00Z",
       "更新信息已过期（清单没有注明有效期）"},
      {"a blank expiry", " ", "2027-01-14T00:00:00Z", "更新信息已过期（清单没有注明有效期）"},
      {"a date alone", "2027-01-15", "2027-01-14T00:00:00Z", "更新信息已过期（清单的有效期无法识别）"},
      {"a local time", "2027-01-15T04:30:00+08:00", "2027-01-14T00:00:00Z", "更新信息已过期（清单的有效期无法识别）"},
      {"no such day", "2027-02-30T04:30:00Z", "2027-01-14T00:00:00Z", "更新信息已过期（清单的有效期无法识别）"},
  };
  for (const auto& c : cases) {
    json manifest = manifestDoc({{"latest", "2.0"}, {"files", {a}}, {"expires", c.expires}});
    // manifestDoc sees the null as a field that is there and adds no default, so the key has to be
    // erased to make a manifest without one.
    if (c.expires.is_null()) manifest.erase("expires");
    server->setSignedRoutes({{"/update/manifest.json", {{"body", manifest.dump()}}}});
    UpdateSource at = source(server->https("/update/manifest.json"), "1.0");
    // A fixed clock keeps the cases independent of the day the test runs on.
    const auto now = *parseUtcTime(c.now);
    at.now = [now] { return now; };
    fs::remove(app / "quorvel-update.log");
    auto info = computeUpdateInfo(app.path(), at);
    if (c.message.empty()) {
      ASSERT_TRUE(info) << c.what << ": " << info.error().message();
      EXPECT_TRUE(info->HasUpdate) << c.what;
    } else {
      ASSERT_FALSE(info) << c.what << ": " << info->Message;
      EXPECT_EQ(info.error().message(), c.message) << c.what;
      EXPECT_NE(log().find(c.message), std::string::npos) << c.what << ":\n" << log();
    }
  }
}

TEST_F(UpdateCheck, SnapshotFallbacksAndTheirLogLines) {
  writeText(app / "a.dll", "aaaa");
  const json a = entry("a.dll", "aaaa");
  const json b = entry("b.dll", "bb");
  // The newest snapshot cannot be read: the manifest's list is used.
  auto info = check({{"latest", "2.0"}, {"snapshot", server->https("/snap/2.0.json")}, {"files", {a}}}, "1.0");
  // Unlike a snapshot with a bad signature, one that cannot be fetched does not end the check.
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->Files.empty());
  EXPECT_NE(log().find("拉取最新版快照失败（更新服务器返回 404），退回清单里的文件列表"), std::string::npos) << log();

  // A snapshot with only other systems' files: manifest list, no running-version lookup, local files hashed.
  server->clearRequests();
  const json foreign = snapshotDoc({{"version", "2.0"}, {"files", {entry("a.dll", "zzzz", "other-os")}}});
  info = check({{"latest", "2.0"}, {"snapshot", server->https("/snap/2.0.json")}, {"files", {a}}}, "1.0",
               {{"/snap/2.0.json", {{"body", foreign.dump()}}}});
  ASSERT_TRUE(info);
  // The running version's snapshot would be /snap/1.0.json; it is not asked for, because with no
  // usable newest snapshot there is nothing to compare it with.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/update/manifest.json", "/update/manifest.json.sig", "/snap/2.0.json",
                                               "/snap/2.0.json.sig"}));
  EXPECT_NE(log().find("没有 1.0 的版本快照可比，将逐个校验 1 个本地文件（约 0 MB）来判断是否需要下载"),
            std::string::npos);

  // A usable snapshot but no snapshot of the running version.
  server->clearRequests();
  const json latest = snapshotDoc({{"product", "quorvel"}, {"version", "2.0"}, {"files", {a, b}}});
  info = check({{"product", "Quorvel"}, {"latest", "2.0"}, {"snapshot", server->https("/snap/2.0.json")}},
               "1.2.3 beta/x", {{"/snap/2.0.json", {{"body", latest.dump()}}}});
  ASSERT_TRUE(info);
  EXPECT_EQ(names(info->Files), (std::vector<std::string>{"b.dll"}));
  // The space and the slash are dropped from "1.2.3 beta/x" before it goes into the address. The
  // snapshot is the last request, since without it no signature is asked for.
  EXPECT_EQ(paths().back(), "/snap/1.2.3betax.json");
  EXPECT_NE(log().find("没有 1.2.3 beta/x 的版本快照可比，改为逐个校验本地文件哈希"), std::string::npos);
}

TEST_F(UpdateCheck, RunningVersionSnapshotVouchesForUnchangedFiles) {
  writeText(app / "model.bin", "XXXX");  // damaged, but of the right size
  writeText(app / "lib.so", "lib1");
  // Both snapshots list model.bin with the same hash, so the new version did not change it and the
  // right local size is enough. lib.so keeps its 4 bytes but its hash differs between the two,
  // which puts it in the plan.
  const json model = entry("model.bin", "mmmm");
  const json latest = snapshotDoc({{"version", "2.0"}, {"files", {model, entry("lib.so", "lib2")}}});
  const json running = snapshotDoc({{"version", "1.0"}, {"files", {model, entry("lib.so", "lib1")}}});
  const auto routes =
      json{{"/snap/2.0.json", {{"body", latest.dump()}}}, {"/snap/1.0.json", {{"body", running.dump()}}}};
  auto info = check({{"latest", "2.0"}, {"snapshot", server->https("/snap/2.0.json")}}, "1.0", routes);
  ASSERT_TRUE(info);
  // model.bin is taken as correct without being read; lib.so changed between the versions.
  EXPECT_EQ(names(info->Files), (std::vector<std::string>{"lib.so"}));
  EXPECT_EQ(log().find("逐个校验"), std::string::npos);
}

TEST_F(UpdateCheck, PlanOrderAndNamesThatNeverEnterIt) {
  writeText(app / "big.dll", "123");
  writeText(app / "stale.dll", "x");
  fs::create_directories(app / "sub");
  // Listed below as sub\x.dll: a backslash separates folders on Linux too.
  writeText(app / "sub" / "x.dll", "bad");
  const json stale = entry("stale.dll", "y");
  // Names that lead out of the folder, hold ".." even inside a name like a..b.dll, or are blank or
  // a lone dot are left out without ending the check. big.dll differs in size and \missing.dll is
  // absent, so both come first; sub\x.dll and stale.dll have the right size and are found by
  // hashing.
  const json files = {
      entry("sub\\x.dll", "ok!"), entry("big.dll", "1234"), entry("..\\x.dll", "1"), entry("C:\\x.dll", "1"),
      entry("a..b.dll", "1"),     entry(".", "1"),          entry(" \t ", "1"),      stale,
      entry("\\missing.dll", "m")};
  auto info = check({{"latest", "2.0"}, {"files", files}}, "1.0");
  ASSERT_TRUE(info);
  // First pass (missing or other size) before second pass (hashed), each in list order.
  EXPECT_EQ(names(info->Files), (std::vector<std::string>{"big.dll", "\\missing.dll", "sub\\x.dll", "stale.dll"}));
  // The total counts the listed sizes, not the local ones, in the plan's order: 9 bytes for four
  // files.
  EXPECT_EQ(info->TotalSize, 4 + 1 + 3 + 1);
}

}  // namespace
}  // namespace quorvel
