/*
 * Checks the folder choice and the page file against real folders, links and permission bits. The
 * fixture points TMPDIR at a folder of its own, so the fallback can be planted and removed freely.
 * Each table case prepares one starting state, runs the function under test and looks at the
 * result on disk.
 */
#include "platform/shell/redirect_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorvel::shell {
namespace {
namespace fs = std::filesystem;
using testing::readText;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeText;

// Reads the permission bits without following a link, so a link cannot pass with the bits of its
// target.
unsigned mode(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// The temporary folder is one of the test's own; the fallback lives in it.
class RuntimeFolderTest : public ::testing::Test {
 protected:
  // The order of these members matters: the two below are initialised from this one.
  TempDir temp;
  ScopedEnv tmpdir{"TMPDIR", temp.path().string()};
  fs::path fallback = temp / fmt::format("quorvel-{}", ::geteuid());
};

TEST_F(RuntimeFolderTest, TheRuntimeFolderIsUsedOnlyWhenItIsClosedToOthers) {
  TempDir runtime;
  fs::permissions(runtime.path(), fs::perms(0700));
  TempDir open;
  fs::permissions(open.path(), fs::perms(0755));
  // The link leads to a folder that would be accepted by its own path, so only the link itself can
  // be the reason for refusal.
  fs::create_symlink(runtime.path(), temp / "link");
  struct Case {
    const char* what;
    // No value means the variable is unset.
    std::optional<std::string> value;
    fs::path expected;
  };
  const Case cases[] = {
      {"ours, 0700", runtime.path().string(), runtime.path()},
      {"open to others", open.path().string(), fallback},
      {"unset", std::nullopt, fallback},
      {"relative", "run/user", fallback},
      {"a link", (temp / "link").string(), fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv env("XDG_RUNTIME_DIR", c.value);
    const auto folder = privateRuntimeFolder();
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(*folder, c.expected);
    // Holds for the fallback too, which the first case that needs it creates and the later ones
    // find already there.
    EXPECT_EQ(mode(*folder), 0700u);
  }
}

TEST_F(RuntimeFolderTest, AFallbackFolderFoundThereIsClosedWhenOursAndRefusedOtherwise) {
  ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
  TempDir elsewhere;
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool usable;
  };
  std::vector<Case> cases = {
      {"ours, open to all",
       [&] {
         fs::create_directory(fallback);
         // Set separately, because the umask can take bits away from a newly created folder.
         fs::permissions(fallback, fs::perms(0777));
       },
       true},
      {"a link to another folder", [&] { fs::create_directory_symlink(elsewhere.path(), fallback); }, false},
      {"a file", [&] { writeText(fallback, "x"); }, false},
  };
  // Only root can plant a folder of another user here.
  if (::geteuid() == 0) {
    cases.push_back({"another user's",
                     [&] {
                       fs::create_directory(fallback);
                       ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
                     },
                     false});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the last case left; for a link this removes the link and leaves its target
    // alone.
    fs::remove_all(fallback);
    c.plant();
    const auto folder = privateRuntimeFolder();
    // Stops here on a mismatch, since the checks below read the folder's value.
    ASSERT_EQ(folder.has_value(), c.usable);
    if (c.usable) {
      EXPECT_EQ(*folder, fallback);
      EXPECT_EQ(mode(fallback), 0700u);
    }
  }
  // Nothing may have been written through the planted link.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(RedirectPage, OnlyTheUserMayReadItAndItLeadsToTheAddress) {
  TempDir folder;
  TempDir elsewhere;
  const std::string url = "http://127.0.0.1:4321/?token=0123456789abcdef0123456789abcdef";
  const fs::path target = elsewhere / "target";
  writeText(target, "keep");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> before;
  };
  const Case cases[] = {
      {"new", [](const fs::path&) {}},
      {"replacing a readable file",
       [](const fs::path& p) {
         writeText(p, "old");
         fs::permissions(p, fs::perms(0644));
       }},
      {"replacing a link", [&](const fs::path& p) { fs::create_symlink(target, p); }},
  };
  // With no mask, the file's bits are exactly those the code asked for, so 0600 below is its own
  // doing.
  const mode_t oldMask = ::umask(0);  // a lax umask must not open the file
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path expected = folder / "quorvel-1.html";
    fs::remove(expected);
    c.before(expected);
    const auto page = writeRedirectPage(folder.path(), "quorvel-1.html", url);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(*page, expected);
    EXPECT_FALSE(fs::is_symlink(*page));
    EXPECT_EQ(mode(*page), 0600u);
    const std::string html = readText(*page);
    // This address has no character that needs escaping, so it appears unchanged in the page.
    EXPECT_NE(html.find("<meta http-equiv=\"refresh\" content=\"0;url=" + url + "\">"), std::string::npos) << html;
  }
  ::umask(oldMask);
  // The link was replaced, not written through, so its target keeps its text.
  EXPECT_EQ(readText(target), "keep");

  // Text that would end the attribute is escaped.
  const auto odd = writeRedirectPage(folder.path(), "odd.html", "http://127.0.0.1:1/?a=\"><script>&b");
  ASSERT_TRUE(odd);
  // The last quote in the expected text is the attribute's own end; the one from the address has
  // become &quot;.
  EXPECT_NE(readText(*odd).find("url=http://127.0.0.1:1/?a=&quot;&gt;&lt;script&gt;&amp;b\""), std::string::npos);
}

}  // namespace
}  // namespace quorvel::shell
