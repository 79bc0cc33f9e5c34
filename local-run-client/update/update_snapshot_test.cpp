/*
 * Checks the parts of the snapshot code that need no network: building addresses, filtering,
 * indexing and comparing entries, and the JSON rules of the records. Entries are written as name,
 * address, size, hash, platform.
 */
#include "update/update_snapshot.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(SnapshotAddress, FolderAndVersionDocument) {
  EXPECT_EQ(snapshotDirURL(" https://h/A/B/1.4.0.json "), "https://h/A/B/");
  EXPECT_EQ(snapshotDirURL("https://h/A\\B\\1.4.0.json"), "https://h/A\\B\\");
  EXPECT_EQ(snapshotDirURL("snapshot.json"), "");
  EXPECT_EQ(snapshotURLForVersion("https://h/A/B/", "1.3.2"), "https://h/A/B/1.3.2.json");
  EXPECT_EQ(snapshotURLForVersion("https://h/A/B", "1.3.2"), "https://h/A/B/1.3.2.json");
  EXPECT_EQ(sanitizeVersionForURL(" 1.2.3 beta/x "), "1.2.3betax");
  // "?", "/" and "%" are dropped while the dots stay, so no path separator survives.
  EXPECT_EQ(sanitizeVersionForURL("v1_2-rc.1?../%"), "v1_2-rc.1..");
  // Each byte of these UTF-8 characters lies outside the kept ASCII ranges.
  EXPECT_EQ(sanitizeVersionForURL("版本"), "");
}

// "c" falls out by platform, the fourth entry by its blank name and "e" by its blank address; "f"
// shows that the platform's letter case does not matter.
TEST(UpdateRecords, FilterKeepsThisSystemsNamedEntriesInOrder) {
  const std::vector<UpdateFile> files = {
      {"a", "https://h/a", 1, "", ""},
      {"b", "https://h/b", 1, "", std::string(kUpdatePlatform)},
      {"c", "https://h/c", 1, "", "OTHER-os"},
      {"  ", "https://h/d", 1, "", ""},
      {"e", " \t", 1, "", ""},
      {"f", "https://h/f", 1, "", kUpdatePlatform == "linux" ? "LINUX" : "Windows"},
  };
  const auto kept = filterUpdateFiles(files);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].Name, "a");
  EXPECT_EQ(kept[1].Name, "b");
  EXPECT_EQ(kept[2].Name, "f");
}

TEST(UpdateRecords, IndexAndSameContent) {
  // Both names reduce to the same key after trimming and lower-casing, so one entry is left.
  const auto index = indexSnapshotFiles({{" Lib\\X.dll ", "u", 5, "AA", ""}, {"lib\\x.DLL", "u", 6, "bb", ""}});
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index.at("lib\\x.dll").Size, 6);  // the later entry wins

  const UpdateFile a{"x", "u", 10, " ABcd ", ""};
  EXPECT_TRUE(sameFileContent(a, {"x", "u", 10, "abCD", ""}));
  EXPECT_FALSE(sameFileContent(a, {"x", "u", 11, "abcd", ""}));
  EXPECT_FALSE(sameFileContent(a, {"x", "u", 10, "abce", ""}));
  EXPECT_FALSE(sameFileContent({"x", "u", 10, " ", ""}, {"x", "u", 10, " ", ""}));
}

TEST(UpdateRecords, JsonRulesForDocumentsAndResult) {
  UpdateManifest m;
  // Keys match in any letter case, unknown ones are skipped, and a null list element still yields
  // an entry, hence two files.
  ASSERT_TRUE(json::decodeDocument(
      R"({"LATEST":"1.2","Files":[{"Name":"a","size":3,"extra":1},null],"force":true,"unknown":{}})", m));
  EXPECT_EQ(m.Latest, "1.2");
  EXPECT_TRUE(m.Force);
  ASSERT_EQ(m.Files.size(), 2u);
  EXPECT_EQ(m.Files[0].Size, 3);

  UpdateManifest untouched;
  untouched.Latest = "keep";
  // The size is a string, so decoding fails, and the valid "latest" beside it must not reach the
  // target either.
  EXPECT_FALSE(json::decodeDocument(R"({"latest":"2","files":[{"size":"3"}]})", untouched));
  EXPECT_EQ(untouched.Latest, "keep");

  UpdateInfo info;
  info.Files = {{"a", "https://h/a", 3, "ff", ""}, {"b", "https://h/b", 0, "", "linux"}};
  // Comparing the text also fixes the key order, the null for unset repair files, and the platform
  // appearing only where it is set.
  EXPECT_EQ(json::dump(toJson(info)),
            R"({"current_version":"","latest_version":"","has_update":false,"needs_repair":false,)"
            R"("repair_files":null,"force":false,"notes":"","released_at":"","total_size":0,)"
            R"("files":[{"name":"a","url":"https://h/a","size":3,"sha256":"ff"},)"
            R"({"name":"b","url":"https://h/b","size":0,"sha256":"","platform":"linux"}],"message":""})");
  info.Files.clear();
  info.RepairFiles = std::vector<std::string>{"A.dll"};
  const auto v = toJson(info);
  EXPECT_TRUE(v["files"].is_array() && v["files"].empty());
  EXPECT_EQ(v["repair_files"], json::Value::array({"A.dll"}));
}

}  // namespace
}  // namespace quorvel
