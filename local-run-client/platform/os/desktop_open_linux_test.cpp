#include "platform/os/desktop_open.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorvel::os {
namespace {

using namespace std::chrono_literals;

// xdg-open as a desktop has it: one that opens and ends, one that stays with
// the program it started, and one that finds nothing to open a folder with.
TEST(DesktopOpen, AnOpenerThatFindsNothingIsToldAndOneThatStaysIsTrusted) {
  testing::TempDir dir;
  const std::string pidFile = (dir / "stays.pid").string();
  struct Case {
    const char* what;
    std::string script;
    bool opened;
  };
  const Case cases[] = {
      {"opens", "exit 0", true},
      {"stays", "echo $$ > '" + pidFile + "'; exec sleep 30", true},
      {"finds nothing", "echo 'xdg-open: no method available for opening' >&2; exit 3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bin = dir / c.what;
    std::filesystem::create_directories(bin);
    testing::writeText(bin / "xdg-open", "#!/bin/sh\n" + c.script + "\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms(0755));
    testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    const Status opened = openWithDesktop(dir.path(), 2s);
    EXPECT_EQ(opened.has_value(), c.opened) << (opened ? "" : opened.error().message());
    if (!c.opened) {
      EXPECT_EQ(opened.error().message(), "xdg-open 没能打开它（退出状态 3），系统里可能没有能打开它的程序");
    }
  }
  ASSERT_TRUE(std::filesystem::exists(pidFile));
  ::kill(std::stoi(testing::readText(pidFile)), SIGKILL);
}

}  // namespace
}  // namespace quorvel::os
