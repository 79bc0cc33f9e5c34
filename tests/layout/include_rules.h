#pragma once
// The rules of what the program's folders may include, as the README's layout
// table states them, and the check of a source tree against them.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::layout {

struct FolderRule {
  std::string folder;                // "capture", "update/apply"
  bool anything = false;             // may include any folder but app/
  std::vector<std::string> allowed;  // folders ("core") or single headers ("capture/audio_source.h")
};

// Reads the rows of the README's layout table: | `folder/` | what | may include |.
std::vector<FolderRule> parseRules(std::string_view readme);

// Every `#include "..."` of the program's own files (tests beside the code
// excluded) that breaks a rule, as "file:line: what is wrong".
std::vector<std::string> checkTree(const std::filesystem::path& programRoot, const std::vector<FolderRule>& rules);

}  // namespace quorvel::layout
