/*
 * Checks which environment variable decides the update folder, and that the staging folder and the
 * plan file lie directly under the chosen root.
 */
#include "internal/updateapply/folders.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace quorvel::updateapply {
namespace {
using quorvel::testing::ScopedEnv;
namespace fs = std::filesystem;

TEST(UpdateFolders, FollowLocalAppDataThenUserDataFolder) {
  struct Case {
    std::optional<std::string> localAppData, xdgDataHome, home;
    fs::path root;
  };
  // Each variable is tried with the weaker ones also set, so its precedence shows. The empty and
  // the absent rows expect the same root: an empty value counts as none.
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

}  // namespace
}  // namespace quorvel::updateapply
