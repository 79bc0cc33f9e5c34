/*
 * Checks how the update folders follow the environment: each case sets its variables for one loop
 * pass, then compares the root, staging and plan paths with the expected folder. The platform
 * decides which table of cases is compiled, while the log test runs on both.
 */
#include "update/apply/folders.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace quorvel::updateapply {
namespace {
using quorvel::testing::ScopedEnv;
namespace fs = std::filesystem;

#ifdef _WIN32
TEST(UpdateFolders, FollowLocalAppDataThenUserProfile) {
  struct Case {
    // A missing optional is kept apart from an empty string; both must fall through to the next
    // source.
    std::optional<std::string> localAppData, userProfile;
    fs::path root;
  };
  const Case cases[] = {
      {"C:\\l", "C:\\p", "C:\\l\\quorvel\\update"},
      {"", "C:\\p", "C:\\p\\quorvel\\update"},
      {std::nullopt, "C:\\p", "C:\\p\\quorvel\\update"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("LOCALAPPDATA", c.localAppData);
    ScopedEnv p("USERPROFILE", c.userProfile);
    EXPECT_EQ(RootDir(), c.root);
    EXPECT_EQ(StagingDir(), c.root / "staging");
    EXPECT_EQ(PlanPath(), c.root / "update-plan.json");
  }
}
#else
TEST(UpdateFolders, FollowLocalAppDataThenUserDataFolder) {
  struct Case {
    std::optional<std::string> localAppData, xdgDataHome, home;
    fs::path root;
  };
  // LOCALAPPDATA wins even here, then XDG_DATA_HOME, then .local/share under HOME. An empty value
  // counts as missing, so "" with "/x" gives /x/quorvel/update.
  const Case cases[] = {
      {"/l", "/x", "/h", "/l/quorvel/update"},
      {"", "/x", "/h", "/x/quorvel/update"},
      {std::nullopt, "/x", "/h", "/x/quorvel/update"},
      {std::nullopt, std::nullopt, "/h", "/h/.local/share/quorvel/update"},
      {std::nullopt, "", "/h", "/h/.local/share/quorvel/update"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("LOCALAPPDATA", c.localAppData);
    ScopedEnv b("XDG_DATA_HOME", c.xdgDataHome);
    ScopedEnv h("HOME", c.home);
    EXPECT_EQ(RootDir(), c.root);
    EXPECT_EQ(StagingDir(), c.root / "staging");
    EXPECT_EQ(PlanPath(), c.root / "update-plan.json");
  }
}
#endif

TEST(UpdateFolders, LogIsInTheGivenFolderOrInTheUpdateFolderWhenBlank) {
  // Pins the base folder, so that the blank cases below have a known result.
  ScopedEnv local("LOCALAPPDATA", (fs::temp_directory_path() / "quorvel-local").string());
  EXPECT_EQ(LogPath("/opt/quorvel"), fs::path("/opt/quorvel/quorvel-update.log"));
  // U+3000 is the ideographic space, so blank means more than ASCII white space.
  for (const char* blank : {"", "  ", "\t\u3000"}) {
    EXPECT_EQ(LogPath(blank), fs::temp_directory_path() / "quorvel-local" / "quorvel" / "update" / "quorvel-update.log")
        << blank;
  }
}

}  // namespace
}  // namespace quorvel::updateapply
