/*
 * Runs the release tool's functions on real files in temporary folders: keys are made, a small
 * build is published, renewed and verified, and the written documents are read back through the
 * program's own decoders. The fixture gives each of its tests fresh keys and folders. Refusals and
 * damage are tables of cases, pairing a change with the message it must bring; the refusal tables
 * also check that the manifest on the server kept its bytes. Where the cases of a table share one
 * tree, their order and clean-up matter.
 */
#include "cmd/quorvel-release/release.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

#include <functional>
#include <optional>

#include "support/temp_dir.h"
#include "update/update_records.h"
#include "update/update_signature.h"
#include "utils/utf8.h"

namespace quorvel::release {
namespace {
namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeText;

#ifdef _WIN32
// The file's access list lets the current user in and nobody else but the
// system itself (which Wine lists for every file).
bool keptToItsOwner(const fs::path& p) {
  HANDLE token = nullptr;
  // The system writes the TOKEN_USER and, behind it, the SID it points to, so the buffer has room
  // for the longest SID and the alignment of the structure.
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  const bool known = ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) &&
                     ::GetTokenInformation(token, TokenUser, user, sizeof user, &size);
  if (token != nullptr) ::CloseHandle(token);
  // The list lies inside the descriptor's memory, so the descriptor is freed only after the last
  // entry has been looked at.
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!known || ::GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                                        nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool userAllowed = false, othersAllowed = acl == nullptr;  // no list at all lets everyone in
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    void* ace = nullptr;
    // Only plain allow entries count. An entry of another type, such as a deny entry, is passed
    // over and changes neither flag.
    if (!::GetAce(acl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    // The SID is stored inside the entry itself, beginning at SidStart, so its address serves as
    // the SID pointer.
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    if (::EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user)->User.Sid)) {
      userAllowed = true;
    } else if (!::IsWellKnownSid(sid, WinLocalSystemSid)) {
      othersAllowed = true;
    }
  }
  ::LocalFree(descriptor);
  return userAllowed && !othersAllowed;
}
#else
bool keptToItsOwner(const fs::path& p) {
  struct stat st {};
  // The mask drops the file type bits, leaving the permissions: 0600 passes, while 0640 or 0644
  // fails. A file that cannot be examined counts as not kept.
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600;
}
#endif

// Serves both as failure text and as the text searched for an expected problem; an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// A key pair, a two-file build and an empty place for the server tree, made anew for each test.
// Publishing is left to the tests, so each decides which versions exist.
class ReleaseTool : public ::testing::Test {
 protected:
  // The second file has a folder, Chinese characters and a space in its name, so that names and
  // addresses have to be encoded. The contents are short on purpose: their sizes, 11 and 6 bytes,
  // are checked by hand below.
  void SetUp() override {
    ASSERT_TRUE(keygen(keys.path()));
    fs::create_directories(build / utf8::path("模型"));
    writeText(build / "quorvel", "program 1.0");
    writeText(build / utf8::path("模型/名单 1.txt"), "tokens");
  }
  // The values fill PublishOptions in the order of its members, so a member inserted there shifts
  // them. The last one, minSupported, keeps its empty default. The base address ends in a slash
  // here and has none in other tests.
  Result<std::vector<std::string>> publishAs(const std::string& version, const fs::path& to) {
    return publish({version, build, to, "https://updates.example.org/q/", privateKey(), "说明", false, "linux",
                    "2024-09-01", inFourWeeks});
  }
  fs::path privateKey() const { return keys / std::string(kPrivateKeyFile); }
  // Where a damaged copy of the tree goes, so that messages can name its paths.
  fs::path copyRoot() const { return root / "copy"; }
  fs::path publicKey() const { return keys / std::string(kPublicKeyFile); }

  // Declared before build and server, whose initialisers use root; members are initialised in the
  // order of declaration.
  TempDir keys, root;
  // Counted from the present, so that verify finds a fresh manifest still valid whenever the tests
  // run. Fractions of a second are cut off because the manifest's text form holds whole seconds.
  const UtcTime inFourWeeks = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                              std::chrono::days(kDefaultExpiryDays);
  fs::path build = root / "build";
  fs::path server = root / "server";
};

TEST_F(ReleaseTool, KeygenKeepsThePrivateKeyToItsOwnerAndNeverOverwrites) {
  EXPECT_TRUE(keptToItsOwner(privateKey()));
  // The public key has to fail the same check, which shows that the check can tell the two files
  // apart.
  EXPECT_FALSE(keptToItsOwner(publicKey()));
  auto key = UpdateKey::fromBase64(readText(publicKey()));
  ASSERT_TRUE(key) << key.error().message();
  auto sig = signBytes(privateKey(), "document");
  ASSERT_TRUE(sig) << sig.error().message();
  EXPECT_TRUE(key->verifies("document", *sig));
  // One letter in the other case is enough to void the signature.
  EXPECT_FALSE(key->verifies("documenT", *sig));

  // The second call runs in a folder that already holds both keys. Besides the refusal, the
  // private key must keep its bytes, since a replaced one could no longer sign for programs that
  // hold the old public key.
  const std::string before = readText(privateKey());
  auto again = keygen(keys.path());
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("已存在，不覆盖"), std::string::npos);
  EXPECT_EQ(readText(privateKey()), before);
}

TEST_F(ReleaseTool, PublishWritesVersionedFilesAndKeepsEarlierSnapshots) {
  writeText(build / "config.json", "{\"mine\":1}");  // one installation's settings: never shipped
  writeText(build / "quorvel-update.log", "log");
  ASSERT_TRUE(publishAs("1.0", server));
  // One character longer than the 1.0 text, 12 bytes against 11, so the size checked below can
  // only come from the new build.
  writeText(build / "quorvel", "program 1.1!");
  auto names = publishAs("1.1", server);
  ASSERT_TRUE(names) << names.error().message();
  // The names are relative to the build folder with forward slashes, and neither config.json nor
  // the log is among them.
  EXPECT_EQ(*names, (std::vector<std::string>{"quorvel", "模型/名单 1.txt"}));

  UpdateManifest m;
  ASSERT_TRUE(json::decodeDocument(readText(server / "update" / "manifest.json"), m));
  EXPECT_EQ(m.Latest, "1.1");
  EXPECT_EQ(m.Notes, "说明");
  EXPECT_EQ(m.Expires, formatUtcTime(inFourWeeks));
  // The base address given ends in a slash, yet a single slash stands before "update".
  EXPECT_EQ(m.Snapshot, "https://updates.example.org/q/update/snapshots/1.1.json");
  ASSERT_EQ(m.Files.size(), 2u);
  EXPECT_EQ(m.Files[0].URL, "https://updates.example.org/q/update/files/1.1/quorvel");
  EXPECT_EQ(m.Files[0].Size, 12);
  EXPECT_EQ(m.Files[0].Platform, "linux");
  // Each UTF-8 byte outside ASCII is percent-encoded, so 模 becomes %E6%A8%A1, and the space
  // becomes %20. The slash between folder and file stays.
  EXPECT_EQ(m.Files[1].URL,
            "https://updates.example.org/q/update/files/1.1/%E6%A8%A1%E5%9E%8B/%E5%90%8D%E5%8D%95%201.txt");
  // The build folder was changed after 1.0 went out, so the old text here shows that 1.0 has its
  // own copy.
  EXPECT_EQ(readText(server / "update" / "files" / "1.0" / "quorvel"), "program 1.0");
  EXPECT_TRUE(fs::exists(server / "update" / "snapshots" / "1.0.json.sig"));
  EXPECT_TRUE(verify(server, publicKey()).empty()) << joined(verify(server, publicKey()));
}

// What publish writes is what the program reads, member for member: every
// field of both documents holds a value other than its default.
TEST_F(ReleaseTool, ThePublishedDocumentsReadBackFieldForField) {
  // Three days off the fixture's expiry, so the value must come from these options.
  const UtcTime expires = inFourWeeks + std::chrono::days(3);
  auto names = publish({"2.1", build, server, "https://u.example.org/q", privateKey(), "修正 <名单> & \"分数\"", true,
                        "windows", "2024-09-01", expires, "1.4"});
  ASSERT_TRUE(names) << names.error().message();

  // The hashes are written out rather than computed here, so a fault in the program's own hashing
  // cannot cancel itself out.
  const std::vector<UpdateFile> files = {
      {"quorvel", "https://u.example.org/q/update/files/2.1/quorvel", 11,
       "a2803b9aebe0ea6962cd415a27f3b7e0b91db49b47ebb831a6644d147a47a794", "windows"},
      {"模型/名单 1.txt", "https://u.example.org/q/update/files/2.1/%E6%A8%A1%E5%9E%8B/%E5%90%8D%E5%8D%95%201.txt", 6,
       "c51e455b41df6c017327e16001dd064b8b6733faeaa69b23d9bd79c8079237d5", "windows"},
  };
  // Not const, unlike the snapshot below: its expiry is moved on for the comparison after the
  // renewal.
  UpdateManifest wantManifest{.Kind = "manifest",
                              .Platform = "windows",
                              .Product = "quorvel",
                              .Latest = "2.1",
                              .MinSupported = "1.4",
                              .ReleasedAt = "2024-09-01",
                              .Notes = "修正 <名单> & \"分数\"",
                              .Force = true,
                              .Snapshot = "https://u.example.org/q/update/snapshots/2.1.json",
                              .Files = files,
                              .Expires = formatUtcTime(expires)};
  const UpdateSnapshot wantSnapshot{.Kind = "snapshot",
                                    .Platform = "windows",
                                    .Product = "quorvel",
                                    .Version = "2.1",
                                    .ReleasedAt = "2024-09-01",
                                    .Files = files};
  const fs::path manifestPath = server / "update" / "manifest.json";
  const fs::path snapshotPath = server / "update" / "snapshots" / "2.1.json";

  // Guards the test itself: a written member still equal to its default would compare equal even
  // if decoding ignored it. A member that the default record does not write is compared with null.
  // Members left out of the written document are not visited.
  const auto everyMemberSet = [](const json::Value& written, const json::Value& defaults) {
    for (const auto& [key, value] : written.items()) EXPECT_NE(value, defaults.value(key, json::Value())) << key;
  };
  everyMemberSet(*json::parse(readText(manifestPath)), toJson(UpdateManifest{}));
  everyMemberSet(*json::parse(readText(snapshotPath)), toJson(UpdateSnapshot{}));

  UpdateManifest manifest;
  ASSERT_TRUE(json::decodeDocument(readText(manifestPath), manifest));
  EXPECT_EQ(manifest, wantManifest);
  UpdateSnapshot snapshot;
  ASSERT_TRUE(json::decodeDocument(readText(snapshotPath), snapshot));
  EXPECT_EQ(snapshot, wantSnapshot);
  EXPECT_TRUE(verify(server, publicKey()).empty()) << joined(verify(server, publicKey()));

  // Renewed, the manifest differs in its expiry alone.
  const UtcTime later = expires + std::chrono::days(10);
  ASSERT_TRUE(resign(server, privateKey(), later));
  ASSERT_TRUE(json::decodeDocument(readText(manifestPath), manifest));
  // Only this member of the expected record is changed, so any other difference made by the
  // renewal fails the comparison.
  wantManifest.Expires = formatUtcTime(later);
  EXPECT_EQ(manifest, wantManifest);
}

TEST_F(ReleaseTool, PublishRefusalsLeaveThePublishedTreeAsItWas) {
  // With 1.1 published, most cases try 2.0, which is new enough, so that the refusal comes from
  // the one thing wrong with them.
  ASSERT_TRUE(publishAs("1.1", server));
  const std::string manifest = readText(server / "update" / "manifest.json");
  struct Case {
    std::string what;
    std::function<Result<std::vector<std::string>>()> run;
    std::string expected;
  };
  // The cases run in this order on one tree. "1.1.0" is another text than "1.1" but the same
  // version, as a lacking part counts as zero; "1.0.9" is older because 0 is below 1 in the second
  // part. The linked folder case comes last since it does not put the real folder back.
  const Case cases[] = {
      {"same version", [&] { return publishAs("1.1", server); }, "版本 1.1 已经发布过"},
      {"equal version", [&] { return publishAs("1.1.0", server); }, "不比已发布的 1.1 新"},
      {"older version", [&] { return publishAs("1.0.9", server); }, "不比已发布的 1.1 新"},
      {"version with a path", [&] { return publishAs("2.0/../x", server); }, "版本号无效"},
      {"oldest supported version newer than the release",
       [&] {
         // Version 2.0.1 is above 2.0: the release would declare itself unsupported. The empty
         // platform and date stand for this system and today.
         return publish(
             {"2.0", build, server, "https://u.example.org", privateKey(), "", false, "", "", inFourWeeks, "2.0.1"});
       },
       "最低支持版本 2.0.1 比发布的版本 2.0 新"},
      {"oldest supported version with a path",
       [&] {
         return publish(
             {"2.0", build, server, "https://u.example.org", privateKey(), "", false, "", "", inFourWeeks, "1.0/.."});
       },
       "最低支持版本无效"},
      {"plain http base",
       [&] {
         return publish(
             {"2.0", build, server, "http://updates.example.org", privateKey(), "", false, "", "", inFourWeeks});
       },
       "基础地址必须是 https://"},
      {"public key as signing key",
       [&] {
         // The file is a well-formed PEM key, but of the public half, so the refusal must come
         // from the kind of key.
         return publish({"2.0", build, server, "https://u.example.org", publicKey(), "", false, "", "", inFourWeeks});
       },
       "不是 Ed25519 私钥"},
      {"unknown platform",
       [&] {
         return publish(
             {"2.0", build, server, "https://u.example.org", privateKey(), "", false, "mac", "", inFourWeeks});
       },
       "平台只能是 windows 或 linux"},
      {"missing build",
       [&] {
         return publish(
             {"2.0", root / "nothing", server, "https://u.example.org", privateKey(), "", false, "", "", inFourWeeks});
       },
       "构建目录不存在"},
      {"expiry not in the future",
       [&] {
         // One day in the past with a default of 28 days. A longer default would move it: 40 days
         // would leave it 11 days ahead, and the release would be published.
         return publish({"2.0", build, server, "https://u.example.org", privateKey(), "", false, "", "",
                         inFourWeeks - std::chrono::days(29)});
       },
       "不在将来，不签名"},
      // The program would refuse the whole list for such a name.
      {"a file named like a short name",
       [&] {
         writeText(build / "CONFIG~1.JSO", "{}");
         // The result is kept until the file is removed; left in the build, the name would make
         // later cases fail for the wrong reason.
         auto got = publishAs("2.0", server);
         fs::remove(build / "CONFIG~1.JSO");
         return got;
       },
       "短文件名形式的名称，不发布: CONFIG~1.JSO"},
#ifndef _WIN32
      // A files/ folder that leads elsewhere: nothing there is deleted or written.
      {"linked files folder",
       [&] {
         // The real folder is moved away and linked back, with a 2.0 folder already in it. A
         // publish that followed the link and cleared that folder first would delete keep.txt,
         // which is looked for after the loop.
         fs::rename(server / "update" / "files", root / "elsewhere");
         fs::create_directories(root / "elsewhere" / "2.0");
         writeText(root / "elsewhere" / "2.0" / "keep.txt", "keep");
         fs::create_directory_symlink(root / "elsewhere", server / "update" / "files");
         return publishAs("2.0", server);
       },
       (server / "update" / "files").string() + " 是符号链接或特殊文件，拒绝使用"},
#endif
  };
  for (const auto& c : cases) {
    auto got = c.run();
    ASSERT_FALSE(got) << c.what;
    EXPECT_NE(got.error().message().find(c.expected), std::string::npos) << c.what << ": " << got.error().message();
    // Compared byte for byte after each case, so the message names the first one that touched the
    // manifest.
    EXPECT_EQ(readText(server / "update" / "manifest.json"), manifest) << c.what;
  }
#ifndef _WIN32
  EXPECT_EQ(readText(root / "elsewhere" / "2.0" / "keep.txt"), "keep");
  // The snapshot is checked here instead of files/2.0, because that path now leads through the
  // link to the folder made by the last case and does exist.
  EXPECT_FALSE(fs::exists(server / "update" / "snapshots" / "2.0.json"));
#else
  EXPECT_FALSE(fs::exists(server / "update" / "files" / "2.0"));
#endif
}

// One good tree, then each kind of damage on a copy of it.
TEST_F(ReleaseTool, VerifyFindsEachKindOfDamage) {
  // Two versions are needed: some cases damage the newest one, others the earlier one that the
  // manifest no longer points at.
  ASSERT_TRUE(publishAs("1.0", server));
  writeText(build / "quorvel", "program 1.1");
  ASSERT_TRUE(publishAs("1.1", server));
  ASSERT_TRUE(verify(server, publicKey()).empty()) << joined(verify(server, publicKey()));

  TempDir otherKeys;
  ASSERT_TRUE(keygen(otherKeys.path()));
  // Flips the lowest bit of the middle byte. The length stays the same, so only a signature or a
  // hash can reveal it.
  const auto flipByte = [](const fs::path& p) {
    std::string s = readText(p);
    s[s.size() / 2] ^= 0x01;
    writeText(p, s);
  };
  // Hides the release function of the same name within this test. Unlike that one, it signs
  // whatever the document now holds, which lets a case pass the signature check and reach the
  // checks behind it.
  const auto resign = [](const fs::path& doc, const fs::path& key) {
    fs::path sig = doc;
    sig += ".sig";
    writeText(sig, *signBytes(key, readText(doc)));
  };
  const fs::path u = "update";
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> damage;
    std::string expected;
  };
  const Case cases[] = {
      {"manifest changed by one byte", [&](const fs::path& t) { flipByte(t / u / "manifest.json"); },
       "manifest.json：签名无效"},
      {"manifest signature missing", [&](const fs::path& t) { fs::remove(t / u / "manifest.json.sig"); },
       "manifest.json：缺少签名"},
      {"manifest signature not base64", [&](const fs::path& t) { writeText(t / u / "manifest.json.sig", "@@@@"); },
       "manifest.json：签名无效"},
      {"manifest signed by another key",
       [&](const fs::path& t) { resign(t / u / "manifest.json", otherKeys / std::string(kPrivateKeyFile)); },
       "manifest.json：签名无效"},
      {"snapshot changed after signing", [&](const fs::path& t) { flipByte(t / u / "snapshots" / "1.1.json"); },
       "snapshots/1.1.json：签名无效"},
      {"earlier snapshot unsigned", [&](const fs::path& t) { fs::remove(t / u / "snapshots" / "1.0.json.sig"); },
       "snapshots/1.0.json：缺少签名"},
      {"newest snapshot gone",
       [&](const fs::path& t) {
         fs::remove(t / u / "snapshots" / "1.1.json");
         fs::remove(t / u / "snapshots" / "1.1.json.sig");
       },
       "缺少最新版本 1.1 的快照"},
      {"file changed, same size", [&](const fs::path& t) { flipByte(t / u / "files" / "1.1" / "quorvel"); },
       "quorvel 哈希校验不通过"},
      {"file cut short", [&](const fs::path& t) { writeText(t / u / "files" / "1.0" / "quorvel", "program"); },
       "snapshots/1.0.json：quorvel 的大小不符"},
      {"file missing", [&](const fs::path& t) { fs::remove(t / u / "files" / "1.1" / utf8::path("模型/名单 1.txt")); },
       "模型/名单 1.txt 的文件缺失"},
      {"entry without hash, signed",
       [&](const fs::path& t) {
         // The damage is signed with the right key, so the signature holds and the entry itself
         // must be found incomplete.
         const fs::path doc = t / u / "snapshots" / "1.0.json";
         auto v = *json::parse(readText(doc));
         v["files"][0].erase("sha256");
         writeText(doc, json::dump(v, true));
         resign(doc, privateKey());
       },
       "缺少 SHA-256 或大小"},
      {"mix and match: 1.0's signed snapshot as 1.1's",
       [&](const fs::path& t) {
         // Removed first: libstdc++ on Windows does not overwrite in copy_file.
         for (const std::string sig : {"", ".sig"}) {
           // Document and signature move together, so the pair is genuine but says 1.0 under the
           // name of 1.1. Only comparing the content with the file's place reveals it.
           fs::remove(t / u / "snapshots" / ("1.1.json" + sig));
           fs::copy_file(t / u / "snapshots" / ("1.0.json" + sig), t / u / "snapshots" / ("1.1.json" + sig));
         }
       },
       "收到 quorvel snapshot 1.0（linux）：snapshots/1.1.json"},
      {"manifest without expiry, signed",
       [&](const fs::path& t) {
         const fs::path doc = t / u / "manifest.json";
         auto v = *json::parse(readText(doc));
         v.erase("expires");
         writeText(doc, json::dump(v, true));
         resign(doc, privateKey());
       },
       "manifest.json：更新信息已过期（清单没有注明有效期）"},
      {"manifest past its expiry",
       [&](const fs::path& t) {
         const fs::path doc = t / u / "manifest.json";
         auto v = *json::parse(readText(doc));
         // A fixed date long past, signed properly, so that the expiry alone is at fault.
         v["expires"] = "2024-10-01T00:00:00Z";
         writeText(doc, json::dump(v, true));
         resign(doc, privateKey());
       },
       "manifest.json：更新信息已过期（有效期到 2024-10-01"},
      {"manifest of the earlier layout",
       [&](const fs::path& t) {
         const fs::path doc = t / u / "manifest.json";
         auto v = *json::parse(readText(doc));
         v.erase("kind");
         writeText(doc, json::dump(v, true));
         resign(doc, privateKey());
       },
       "更新文档是旧格式"},
#ifndef _WIN32
      // Links out of the tree and special files: named, never read.
      {"file linked out of the tree",
       [&](const fs::path& t) {
         // The link leads to an identical copy, so size and hash would both match; the problem can
         // be found only by looking at the kind of file.
         const fs::path f = t / u / "files" / "1.1" / "quorvel";
         fs::copy_file(f, root / "outside");
         fs::remove(f);
         fs::create_symlink(root / "outside", f);
       },
       "quorvel " + (copyRoot() / "server/update/files/1.1/quorvel").string() + " 是符号链接或特殊文件，拒绝使用"},
      {"files folder linked out of the tree",
       [&](const fs::path& t) {
         fs::rename(t / u / "files" / "1.0", root / "outside-1.0");
         fs::create_directory_symlink(root / "outside-1.0", t / u / "files" / "1.0");
       },
       (copyRoot() / "server/update/files/1.0").string() + " 是符号链接或特殊文件，拒绝使用"},
      {"snapshot linked to /dev/zero",
       [&](const fs::path& t) {
         // /dev/zero never ends, so the kind of file has to be checked before reading starts.
         fs::remove(t / u / "snapshots" / "1.0.json");
         fs::create_symlink("/dev/zero", t / u / "snapshots" / "1.0.json");
       },
       "snapshots/1.0.json：" + (copyRoot() / "server/update/snapshots/1.0.json").string() + " 是符号链接或特殊文件"},
      {"file is a FIFO",
       [&](const fs::path& t) {
         // Opening a FIFO for reading waits for a writer, and none comes here; a verify that
         // opened it would hang the test.
         const fs::path f = t / u / "files" / "1.1" / "quorvel";
         fs::remove(f);
         ::mkfifo(f.c_str(), 0644);
       },
       "quorvel " + (copyRoot() / "server/update/files/1.1/quorvel").string() + " 是符号链接或特殊文件"},
#endif
  };
  for (const auto& c : cases) {
    // Each case starts from a new copy, so damage does not add up. The path stays the same because
    // some expected messages contain it.
    fs::remove_all(copyRoot());
    // fs::copy makes the target folder but not the folders above it.
    fs::create_directories(copyRoot());
    const fs::path tree = copyRoot() / "server";
    fs::copy(server, tree, fs::copy_options::recursive);
    c.damage(tree);
    const auto problems = verify(tree, publicKey());
    // One kind of damage may bring several problems, so the expected one is searched for among all
    // of them.
    EXPECT_NE(joined(problems).find(c.expected), std::string::npos) << c.what << ":\n" << joined(problems);
  }
}

TEST(ExpiryAfter, WholeDaysFromOneToAYear) {
  const auto now = std::chrono::system_clock::now();
  // Cuts off the fraction of a second first, as the result of expiryAfter is expected to.
  const auto at = [&](int days) { return std::chrono::floor<std::chrono::seconds>(now) + std::chrono::days(days); };
  struct Case {
    std::string days;
    // Empty when the text must be refused.
    std::optional<int> taken;
  };
  // Both limits are tried from either side: 1 and 366 are taken, 0 and 367 are not. The whole text
  // has to be a number, so "28x" and " 28" fail, and the last case does not fit a 32-bit integer.
  const Case cases[] = {{"28", 28}, {"1", 1},    {"366", 366}, {"0", {}},   {"367", {}},        {"-1", {}},
                        {"", {}},   {"28x", {}}, {" 28", {}},  {"2.5", {}}, {"99999999999", {}}};
  for (const auto& c : cases) {
    auto got = expiryAfter(c.days, now);
    if (c.taken) {
      ASSERT_TRUE(got) << c.days << ": " << got.error().message();
      EXPECT_EQ(*got, at(*c.taken)) << c.days;
    } else {
      ASSERT_FALSE(got) << c.days;
      EXPECT_TRUE(got.error().message().starts_with("有效期天数必须是 1 到 366 的整数")) << got.error().message();
    }
  }
}

// Renewing keeps the release exactly as published but for its expiry, and
// signs nothing it cannot show the maintainers signed before.
TEST_F(ReleaseTool, ResignRenewsTheExpiryOfWhatWasSignedAndNothingElse) {
  ASSERT_TRUE(publishAs("1.0", server));
  const fs::path manifest = server / "update" / "manifest.json";
  auto before = *json::parse(readText(manifest));
  const UtcTime later = inFourWeeks + std::chrono::days(20);
  auto version = resign(server, privateKey(), later);
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(*version, "1.0");
  auto after = *json::parse(readText(manifest));
  EXPECT_EQ(after["expires"], formatUtcTime(later));
  // With the expiry evened out, the two dumps must agree in everything else.
  before["expires"] = after["expires"];
  EXPECT_EQ(json::dump(after), json::dump(before));
  // Passes only if the renewed manifest also got a matching new signature.
  EXPECT_TRUE(verify(server, publicKey()).empty()) << joined(verify(server, publicKey()));

  TempDir otherKeys;
  ASSERT_TRUE(keygen(otherKeys.path()));
  // Taken after the renewal: this text and its signature are the valid pair each case below starts
  // from.
  const std::string signedText = readText(manifest);
  // The suffix is added to a temporary copy, so the manifest path itself stays as it is.
  const fs::path signature = fs::path(manifest) += ".sig";
  const std::string signatureText = readText(signature);
  struct Case {
    std::string what;
    std::function<void()> damage;
    fs::path key;
    std::string expected;
  };
  // The added space leaves the JSON meaning the same, so the first case shows that the signature
  // covers the exact bytes. In the second the tree is intact and only the key differs.
  const Case cases[] = {
      {"manifest changed on the server", [&] { writeText(manifest, signedText + " "); }, privateKey(),
       "manifest.json：签名无效，不重新签名"},
      {"another key", [] {}, otherKeys / std::string(kPrivateKeyFile), "manifest.json：签名无效，不重新签名"},
      {"manifest gone", [&] { fs::remove(manifest); }, privateKey(), "manifest.json："},
      // Signing it again through the record would drop the member.
      {"member this tool does not write, signed",
       [&] {
         auto v = *json::parse(signedText);
         v["mirror"] = "https://mirror.example.org";
         writeText(manifest, json::dump(v, true));
         // Signed with the right key, so the signature passes and the refusal must come from the
         // unknown member.
         writeText(signature, *signBytes(privateKey(), readText(manifest)));
       },
       privateKey(), "manifest.json：有本工具写不回原样的内容"},
  };
  for (const auto& c : cases) {
    // Both files are written back before each case, which also restores the manifest that an
    // earlier case removed.
    writeText(manifest, signedText);
    writeText(signature, signatureText);
    c.damage();
    // Read after the damage, since the damaged state is what must survive; an empty text stands
    // for a missing manifest.
    const std::string served = fs::exists(manifest) ? readText(manifest) : "";
    // The expiry is a day later than the one in the manifest, so a renewal written by mistake
    // would change the text.
    auto got = resign(server, c.key, later + std::chrono::days(1));
    ASSERT_FALSE(got) << c.what;
    EXPECT_TRUE(got.error().message().starts_with(c.expected)) << c.what << ": " << got.error().message();
    EXPECT_EQ(fs::exists(manifest) ? readText(manifest) : "", served) << c.what;
  }
}

}  // namespace
}  // namespace quorvel::release
