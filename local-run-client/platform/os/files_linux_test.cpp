// What a planted link or special file does to our writes and reads: nothing
// outside is touched, nothing waits on a FIFO, and the error says why.
#include "platform/os/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/os/output_file.h"
#include "support/temp_dir.h"

namespace quorvel::os {
namespace {
namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// Gives 0 when stat fails, so a missing file cannot pass for one with mode 0644 or 0600.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// Writes nothing, so a refusal has to come from the opening or the closing alone.
Status openAndClose(const fs::path& p, OutputFile::Mode mode) {
  auto out = OutputFile::open(p, mode, 0644);
  if (!out) return std::unexpected(out.error());
  return out->close();
}

TEST(OwnFiles, PlantedLinksAndSpecialFilesAreRefusedNeverFollowed) {
  TempDir dir;
  const fs::path outside = dir / "system-file";
  writeText(outside, "precious");
  fs::permissions(outside, fs::perms(0644), fs::perm_options::replace);
  const fs::path target = dir / "phone_mic.key";
  // The order matters: the loop below knows the hard link by its index 1.
  const std::function<void()> plant[] = {
      [&] { fs::create_symlink(outside, target); },
      [&] { fs::create_hard_link(outside, target); },
      [&] { ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0); },
  };
  const std::pair<const char*, std::function<Status()>> writes[] = {
      {"replace", [&] { return writeFileReplacing(target, "key", 0600); }},
      {"append", [&] { return appendToFile(target, "line\n"); }},
      {"truncate", [&] { return openAndClose(target, OutputFile::Truncate); }},
      {"append block", [&] { return openAndClose(target, OutputFile::Append); }},
  };
  for (std::size_t i = 0; i < std::size(plant); ++i) {
    for (const auto& [what, write] : writes) {
      SCOPED_TRACE(::testing::Message() << "planted #" << i << ", " << what);
      // Takes away what the round before left. For a symbolic link this removes the link and not
      // the file behind it, and in the first round there is nothing to remove.
      fs::remove(target);
      plant[i]();
      auto st = write();
      // Renaming over a second name of the file only takes the name away from it.
      if (i == 1 && what == std::string_view("replace")) {
        EXPECT_TRUE(st) << st.error().message();
      } else {
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), target.string() + " 是符号链接或特殊文件，拒绝使用");
      }
      // The mode is checked along with the text, because a followed link could change the
      // permissions to 0600 and leave the content as it was.
      EXPECT_EQ(readText(outside), "precious");
      EXPECT_EQ(modeOf(outside), 0644u);
    }
  }
  fs::remove(target);
  // With nothing at the target the requested mode counts; a replaced file would have kept its own.
  ASSERT_TRUE(writeFileReplacing(target, "key", 0600));
  EXPECT_EQ(modeOf(target), 0600u);
  // The two are `system-file` and the target. A temporary file left by a refused replacement would
  // be a third.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // no leftovers
}

TEST(OwnFiles, ReadsAreBoundedAndRefuseWhatIsNoFile) {
  TempDir dir;
  writeText(dir / "config.json", "0123456789");
  // The bound is inclusive: ten bytes pass with a limit of 10 and are refused with 9.
  EXPECT_EQ(*readFile(dir / "config.json", 10), "0123456789");
  auto big = readFile(dir / "config.json", 9);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), (dir / "config.json").string() + " 超过 9 字节，不读取");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  // The FIFO has no writer, so a blocking open would hang here. /dev/zero never ends, and a folder
  // can be opened for reading but is no regular file.
  for (const fs::path& p : {dir / "fifo", fs::path("/dev/zero"), dir.path()}) {
    auto got = readFile(p, 1 << 20);
    ASSERT_FALSE(got) << p;
  }
  // Even with a limit of 1 the message names the kind of file, not the size: the type is checked
  // first.
  EXPECT_EQ(readFile("/dev/zero", 1).error().message(), "/dev/zero 不是普通文件，不读取");
}

TEST(OwnFiles, FoldersOnTheWayMayNotLeadElsewhere) {
  TempDir dir;
  TempDir elsewhere;
  const fs::path staging = dir / "staging";
  fs::create_directories(staging / "models");
  EXPECT_TRUE(refuseLinks(staging, staging / "models" / "new" / "m.bin"));  // missing parts pass
  // The relative path is `.` here, so the base is checked once, as the last element.
  EXPECT_TRUE(refuseLinks(staging, staging));
  fs::create_directory_symlink(elsewhere.path(), staging / "linked");
  writeText(staging / "file", "");
  struct Case {
    fs::path base, path, refused;
  };
  // A link on the way, a regular file used as a folder, and a base that is itself a link. The
  // error must name the element that was refused, not the whole path.
  const Case cases[] = {
      {staging, staging / "linked" / "m.bin", staging / "linked"},
      {staging, staging / "file" / "m.bin", staging / "file"},
      {staging / "linked", staging / "linked" / "m.bin", staging / "linked"},
  };
  for (const auto& c : cases) {
    auto st = refuseLinks(c.base, c.path);
    ASSERT_FALSE(st) << c.path;
    EXPECT_EQ(st.error().message(), c.refused.string() + " 是符号链接或特殊文件，拒绝使用");
  }
  // Relative to the base this is `../other`, which is rejected before anything on the disk is
  // looked at.
  EXPECT_FALSE(refuseLinks(staging, dir / "other"));
}

}  // namespace
}  // namespace quorvel::os
