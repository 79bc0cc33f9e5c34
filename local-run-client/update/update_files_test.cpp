/*
 * Checks the rules for names and hashes against tables of accepted and refused cases, and tries
 * the path rule on many random names as well. The name tests need no files; the hash tests write
 * theirs to a temporary folder.
 */
#include "update/update_files.h"

#include <gtest/gtest.h>

#include <random>

#include "support/temp_dir.h"

namespace quorvel {
namespace {
namespace fs = std::filesystem;
using quorvel::testing::TempDir;
using quorvel::testing::writeText;

TEST(SafeTargetPath, JoinsCleanNamesAndRefusesEscapes) {
  const fs::path base = "/opt/quorvel";
  struct Case {
    const char* name;
    const char* joined;  // nullptr: refused with `message`
    const char* message;
  };
  // The accepted names come first, then those refused for their path, then those with nothing left
  // to name a file. Messages show the name as it was given, in JSON quotes, which is why each
  // backslash appears doubled in them.
  const Case cases[] = {
      {"quorvel", "/opt/quorvel/quorvel", nullptr},
      {" models\\tokens.txt\t", "/opt/quorvel/models/tokens.txt", nullptr},
      {"a/./b//c.dll", "/opt/quorvel/a/b/c.dll", nullptr},
      {"a/x/../b.dll", "/opt/quorvel/a/b.dll", nullptr},
      {"\\sub\\x.dll", "/opt/quorvel/sub/x.dll", nullptr},
      {"/sub/x.dll", "/opt/quorvel/sub/x.dll", nullptr},
      {"/../x.dll", "/opt/quorvel/x.dll", nullptr},
      {"C:x.dll", nullptr, "文件名包含非法路径: \"C:x.dll\""},
      {"quorvel.exe:payload", nullptr, "文件名包含非法路径: \"quorvel.exe:payload\""},
      {"..\\x.dll", nullptr, "文件名包含非法路径: \"..\\\\x.dll\""},
      {"a/../../x.dll", nullptr, "文件名包含非法路径: \"a/../../x.dll\""},
      {"a..b.dll", nullptr, "文件名包含非法路径: \"a..b.dll\""},
      {"C:\\x.dll", nullptr, "文件名包含非法路径: \"C:\\\\x.dll\""},
      {"c:/x.dll", nullptr, "文件名包含非法路径: \"c:/x.dll\""},
      {"\\\\server\\share\\x.dll", nullptr, "文件名包含非法路径: \"\\\\\\\\server\\\\share\\\\x.dll\""},
      {".", nullptr, "非法的文件名: \".\""},
      {"  \u3000", nullptr, "非法的文件名: \"  \u3000\""},
      {"", nullptr, "非法的文件名: \"\""},
      {"\\", nullptr, "非法的文件名: \"\\\\\""},
      {"a/..", nullptr, "非法的文件名: \"a/..\""},
  };
  for (const auto& c : cases) {
    auto got = safeTargetPath(base, c.name);
    if (c.joined != nullptr) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, fs::path(c.joined)) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name << " gave " << *got;
      EXPECT_EQ(got.error().message(), c.message) << c.name;
    }
  }
  // The base is cleaned too, and the root as base must not lead to "//x".
  EXPECT_EQ(*safeTargetPath("/opt/quorvel/./", "x"), fs::path("/opt/quorvel/x"));
  EXPECT_EQ(*safeTargetPath("/", "x"), fs::path("/x"));
}

// Random names from the pieces that make paths dangerous: every accepted name
// must land strictly inside the base folder.
TEST(SafeTargetPath, NoGeneratedNameLeavesTheBaseFolder) {
  const std::string pieces[] = {"..", ".", "/", "\\", "a", "b.dll", ":", "C:", " ", "\t", "\u3000", "//", "...", "x"};
  // The fixed seed makes the generator give the same numbers on each run, so a failing name turns
  // up again.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), len(0, 8);
  const fs::path base = "/srv/app/quorvel";
  int accepted = 0;
  for (int i = 0; i < 50000; ++i) {
    std::string name;
    // Up to eight pieces are joined without separators, so they also form mixed elements such as
    // "a.." or "C:x". A length of 0 tries the empty name.
    for (std::size_t n = len(rng); n > 0; --n) name += pieces[pick(rng)];
    auto got = safeTargetPath(base, name);
    if (!got) continue;
    ++accepted;
    // An empty result means the two paths are unrelated, a first element ".." means outside the
    // base, and "." means the base itself. The last check makes sure that the path comes out
    // already normalised.
    const fs::path rel = got->lexically_relative(base);
    ASSERT_FALSE(rel.empty()) << name;
    ASSERT_NE(*rel.begin(), "..") << name;
    ASSERT_NE(rel, ".") << name;
    ASSERT_EQ(got->lexically_normal(), *got) << name;
  }
  // Without this, a function that refused every name would pass the loop above.
  EXPECT_GT(accepted, 1000);
}

// Windows reads these as a device or as another file's 8.3 short name; the
// same rules hold on every system, since a list is checked wherever it is read.
TEST(WindowsAlias, DevicesAndShortNamesInAnyElement) {
  // Covers both separators, capitals, extensions, spaces before the dot, dots at the end and the
  // superscript ports, with the telling element first, in the middle or last.
  const char* aliases[] = {"CONFIG~1.JSO", "PHONE_~1.KEY",  "models/SENSEV~2/model.onnx",
                           "~1",           "con",           "CON",
                           "Con.txt",      "nul.tar.gz",    "sub\\aux.dll",
                           "prn.",         "aux .log",      "COM1",
                           "com9.txt",     "lpt1",          "LPT9.dat",
                           "com0",         "conin$",        "CONOUT$.x",
                           "com\u00b9",    "lpt\u00b3.txt", "models/nul/x.bin",
                           " con \t"};
  // Near misses: a device name that is only the start or end of a longer word, a port with two
  // digits or none, and a "~" without a digit right after it.
  const char* plain[] = {"config.json.bak",
                         "console.dll",
                         "icon.png",
                         "null.txt",
                         "com10",
                         "lpt",
                         "comx.dll",
                         "a~b.txt",
                         "~x",
                         "tokens~.txt",
                         "models/sense~voice/x",
                         "auxiliary.bin",
                         "prnt.log",
                         "quorvel.exe",
                         "models/model.int8.onnx",
                         "con-fig/x"};
  for (const char* name : aliases) EXPECT_TRUE(isWindowsAlias(name)) << name;
  for (const char* name : plain) EXPECT_FALSE(isWindowsAlias(name)) << name;
}

TEST(VerifyFileSHA256, ComparesTrimmedAnyCase) {
  TempDir dir;
  writeText(dir / "f", "abc");
  const std::string hash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_TRUE(verifyFileSHA256(dir / "f", hash));
  std::string upper = hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // Hashes may come from a text file, so a space before and a line break after must not matter.
  EXPECT_TRUE(verifyFileSHA256(dir / "f", " " + upper + "\n"));

  auto wrong = verifyFileSHA256(dir / "f", "00AB");
  ASSERT_FALSE(wrong);
  // The message repeats the expected hash as it was given, capitals included, next to the computed
  // one in small letters.
  EXPECT_EQ(wrong.error().message(), "哈希校验不通过（期望 00AB，实际 " + hash + "）");

  auto missing = verifyFileSHA256(dir / "none", hash);
  ASSERT_FALSE(missing);
  // A file that cannot be opened is told apart from a mismatch by its text, and the system error
  // stays available as the cause.
  EXPECT_TRUE(missing.error().message().starts_with("校验失败: open ")) << missing.error().message();
  EXPECT_NE(missing.error().cause(), nullptr);
}

TEST(VerifyFileSHA256, StreamsFilesLargerThanOneBlock) {
  TempDir dir;
  // 3 * 65536 + 17 = 196625 bytes take three full reads and a short one of 17, so both ways
  // through the read loop are used.
  const std::string content(3 * 65536 + 17, 'q');
  const std::string hash = "fbba1f6d05bbbf0b592c089f93a12a11f6e1615ca87c059bcb3ce7e0e89bedce";  // sha256sum
  writeText(dir / "big", content);
  EXPECT_TRUE(verifyFileSHA256(dir / "big", hash));
  // The extra byte falls in the last, short block; the hash differs only if that block is counted
  // too.
  writeText(dir / "big", content + "!");
  EXPECT_FALSE(verifyFileSHA256(dir / "big", hash));
}

}  // namespace
}  // namespace quorvel
