/*
 * Holds the real source tree to the README's table, then tests the table reader and the checker on
 * a small table and a tree built in a temporary folder. The made-up tree mixes allowed and
 * forbidden includes, so the expected list proves both what is reported and what is let through.
 */
#include "include_rules.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvel::layout {
namespace {
namespace fs = std::filesystem;
using testing::readText;
using testing::writeText;

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST(IncludeRules, TheProgramKeepsTheReadmesRules) {
  const std::vector<FolderRule> rules = parseRules(readText(fs::path(QUORVEL_SOURCE_DIR) / "README.md"));
  // Without rules, checkTree() would complain about files with no row; this stops earlier and
  // names the real cause.
  ASSERT_FALSE(rules.empty()) << "README.md has no layout table";
  const std::vector<std::string> problems = checkTree(fs::path(QUORVEL_SOURCE_DIR) / "local-run-client", rules);
  EXPECT_TRUE(problems.empty()) << joined(problems);
}

constexpr std::string_view kReadme = R"(# x

## Layout

| folder | what | may include |
|---|---|---|
| `utils/` | helpers | nothing of ours |
| `core/` | settings | `utils` |
| `capture/` | the task | `utils`, `core` |
| `speech/` | engines | `utils`, `capture/voice.h` |
| `app/` | the program | anything |
| `cmd/` | entries | anything |

## Next
| `ignored/` | not layout | anything |
)";

TEST(IncludeRules, ReadsTheTableOfTheLayoutSectionOnly) {
  const std::vector<FolderRule> rules = parseRules(kReadme);
  // The heading and dash rows do not count, and "ignored/" stands under the next heading.
  ASSERT_EQ(rules.size(), 6u);
  EXPECT_EQ(rules[0].folder, "utils");
  EXPECT_TRUE(rules[0].allowed.empty());
  EXPECT_FALSE(rules[0].anything);
  EXPECT_EQ(rules[3].allowed, (std::vector<std::string>{"utils", "capture/voice.h"}));
  EXPECT_TRUE(rules[4].anything);
}

TEST(IncludeRules, EachBrokenRuleIsNamedWithItsFileAndLine) {
  quorvel::testing::TempDir root;
  const auto source = [&](std::string_view path, std::string_view text) {
    fs::create_directories((root.path() / path).parent_path());
    writeText(root / path, text);
  };
  source("utils/a.h", "#pragma once\n");
  source("core/config.h", "#include \"utils/a.h\"\n");
  // Only the template exists, yet "core/gen.h", included by capture/task.h below, must be
  // accepted.
  source("core/gen.h.in", "\n");
  source("capture/voice.h", "\n");
  source("capture/task.h", "#include \"capture/voice.h\"\n#include \"core/gen.h\"\n");
  source("capture/task.cpp", "#include \"capture/task.h\"\n\n#include \"speech/engine.h\"\n");
  // Both includes would be reported in product code; a file ending in "_test.cpp" is left out.
  source("capture/task_test.cpp", "#include \"speech/engine.h\"\n#include \"support/temp_dir.h\"\n");
  // The first passes through the single-header entry "capture/voice.h"; the second is in the same
  // folder but has no such entry.
  source("speech/engine.h", "#include \"capture/voice.h\"\n#include \"capture/task.h\"\n");
  // One line for each kind of problem: no folder in the name, a file outside the program, and a
  // folder that the rule does not allow.
  source("utils/b.cpp", "#include \"a.h\"\n#include \"support/temp_dir.h\"\n#include \"core/config.h\"\n");
  // "anything" covers speech/ but not app/, so only the second line is reported.
  source("cmd/main.cpp", "#include \"speech/engine.h\"\n#include \"app/app.h\"\n");
  source("app/app.h", "#include \"cmd/x.h\"\n");
  source("cmd/x.h", "\n");
  source("extra/x.h", "#include \"utils/a.h\"\n");

  // Order counts in this comparison: files sorted by path, then lines from the top.
  EXPECT_EQ(checkTree(root.path(), parseRules(kReadme)),
            (std::vector<std::string>{
                "capture/task.cpp:3: #include \"speech/engine.h\": capture/ may include only utils, core",
                "cmd/main.cpp:2: #include \"app/app.h\": cmd/ may include anything but app/",
                "extra/x.h:1: #include \"utils/a.h\": its folder extra/ has no row in the README's layout table",
                "speech/engine.h:2: #include \"capture/task.h\": speech/ may include only utils, capture/voice.h",
                "utils/b.cpp:1: #include \"a.h\": includes name their folder",
                "utils/b.cpp:2: #include \"support/temp_dir.h\": product code includes only the program's own files "
                "(not tests/ or bench/)",
                "utils/b.cpp:3: #include \"core/config.h\": utils/ includes nothing of ours",
            }));
}

}  // namespace
}  // namespace quorvel::layout
