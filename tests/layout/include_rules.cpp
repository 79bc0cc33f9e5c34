/*
 * Turns the README's layout table into one rule per folder and reports the quoted includes in a
 * source tree that break them. parseRules() reads the table; checkTree() then finds the rule for
 * each source file and tests each include, first that it names a file of the program and then that
 * the rule allows it. Both the including file and the included one are matched to the deepest
 * folder that has a row.
 */
#include "include_rules.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quorvel::layout {
namespace {
namespace fs = std::filesystem;

// The texts between pairs of backticks.
std::vector<std::string> quoted(std::string_view text) {
  std::vector<std::string> out;
  // A backtick without a partner ends the scan. The trailing slash is dropped below so that
  // "core/" and "core" name the same folder.
  for (std::size_t open = text.find('`'); open != std::string_view::npos; open = text.find('`', open)) {
    const std::size_t close = text.find('`', open + 1);
    if (close == std::string_view::npos) break;
    std::string item(text.substr(open + 1, close - open - 1));
    if (item.ends_with('/')) item.pop_back();
    out.push_back(std::move(item));
    open = close + 1;
  }
  return out;
}

std::vector<std::string_view> cells(std::string_view row) {
  std::vector<std::string_view> out;
  std::size_t start = row.find('|');
  while (start != std::string_view::npos) {
    const std::size_t end = row.find('|', start + 1);
    if (end == std::string_view::npos) break;
    out.push_back(row.substr(start + 1, end - start - 1));
    // The pipe that closes one cell also opens the next, so the search goes on from it and not
    // from past it. "| a | b |" gives " a " and " b ", blanks kept.
    start = end;
  }
  return out;
}

bool within(std::string_view path, std::string_view folder) {
  // The slash keeps "apple/x.h" out of the folder "app"; the size is tested first so that the
  // index stays in range.
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// The rule of the deepest folder that holds `path`.
const FolderRule* ruleFor(std::string_view path, const std::vector<FolderRule>& rules) {
  // For "update/apply/x.h" a row for "update/apply" wins over one for "update". The result points
  // into `rules`, and is null when no row fits.
  const FolderRule* best = nullptr;
  for (const FolderRule& r : rules) {
    if (within(path, r.folder) && (best == nullptr || r.folder.size() > best->folder.size())) best = &r;
  }
  return best;
}

bool allows(const FolderRule& from, std::string_view target, const std::vector<FolderRule>& rules) {
  const FolderRule* owner = ruleFor(target, rules);
  // A folder may include itself. The comparison is by address, so `from` must be an element of
  // `rules` and not a copy.
  if (owner == &from) return true;
  // Must come before the test of `anything`, which would otherwise open app/ to those folders.
  // Files under app/'s own rule have already passed above.
  if (owner != nullptr && owner->folder == "app") return false;
  if (from.anything) return true;
  return std::ranges::any_of(from.allowed, [&](const std::string& a) {
    // An entry ending in ".h" opens that one header and nothing else of its folder. A folder entry
    // must equal the target's own rule, so "update" does not open "update/apply" where that has
    // its own row.
    if (a.ends_with(".h")) return target == a;
    return owner != nullptr && owner->folder == a;
  });
}

std::string describe(const FolderRule& rule) {
  if (rule.anything) return rule.folder + "/ may include anything but app/";
  if (rule.allowed.empty()) return rule.folder + "/ includes nothing of ours";
  std::string out = rule.folder + "/ may include only ";
  for (std::size_t i = 0; i < rule.allowed.size(); ++i) out += (i > 0 ? ", " : "") + rule.allowed[i];
  return out;
}

bool isSource(const fs::path& p) {
  const std::string name = p.filename().string();
  // Has to come first, since these names also end in ".cpp".
  if (name.ends_with("_test.cpp")) return false;
  return name.ends_with(".h") || name.ends_with(".cpp") || name.ends_with(".h.in");
}

// A product header named by its path from the program's root; generated ones
// exist there as their template.
bool isProgramFile(const fs::path& root, std::string_view include) {
  return fs::is_regular_file(root / include) || fs::is_regular_file(root / (std::string(include) + ".in"));
}

}  // namespace

std::vector<FolderRule> parseRules(std::string_view readme) {
  // The newline ties the match to the start of a line. The section runs to the next second-level
  // heading or to the end of the text; without the section there are no rules.
  const std::size_t section = readme.find("\n## Layout");
  if (section == std::string_view::npos) return {};
  std::string_view rest = readme.substr(section + 1);
  if (const std::size_t next = rest.find("\n## ", 1); next != std::string_view::npos) rest = rest.substr(0, next);

  std::vector<FolderRule> rules;
  std::istringstream lines{std::string(rest)};
  for (std::string line; std::getline(lines, line);) {
    // Passes over the table's heading and dash rows, whose first cell has no backtick.
    if (!line.starts_with("| `")) continue;
    const std::vector<std::string_view> row = cells(line);
    if (row.size() < 3) continue;
    const std::vector<std::string> folder = quoted(row.front());
    if (folder.empty()) continue;
    // Only words in backticks become allowed entries, so "nothing of ours" leaves the list empty.
    FolderRule rule{folder.front(), row.back().find("anything") != std::string_view::npos, quoted(row.back())};
    rules.push_back(std::move(rule));
  }
  return rules;
}

std::vector<std::string> checkTree(const fs::path& programRoot, const std::vector<FolderRule>& rules) {
  std::vector<std::string> problems;
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(programRoot); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == "node_modules" || name == "frontend")) {
      // Skipping the entry alone would still descend into the folder.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && isSource(it->path())) files.push_back(it->path());
  }
  // Directory iteration has no fixed order; sorting makes the report the same on every run.
  std::ranges::sort(files);

  for (const fs::path& file : files) {
    const std::string relative = fs::relative(file, programRoot).generic_string();
    const FolderRule* rule = ruleFor(relative, rules);
    std::ifstream in(file);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      // The text matched is 10 characters long, so the name starts at index 10. Includes in angle
      // brackets are not checked.
      if (!line.starts_with("#include \"")) continue;
      const std::size_t end = line.find('"', 10);
      if (end == std::string::npos) continue;
      const std::string include = line.substr(10, end - 10);
      const std::string where = relative + ":" + std::to_string(number) + ": #include \"" + include + "\": ";
      // One report per file is enough, as the missing row concerns all its includes. A file
      // without quoted includes is not reported.
      if (rule == nullptr) {
        problems.push_back(where + "its folder " + fs::path(relative).parent_path().generic_string() +
                           "/ has no row in the README's layout table");
        break;
      }
      // A name that is not found from the root but is found beside the file lacks its folder; one
      // found in neither place lies outside the program.
      if (!isProgramFile(programRoot, include)) {
        problems.push_back(where + (fs::is_regular_file(file.parent_path() / include)
                                        ? "includes name their folder"
                                        : "product code includes only the program's own files (not tests/ or bench/)"));
      } else if (!allows(*rule, include, rules)) {
        problems.push_back(where + describe(*rule));
      }
    }
  }
  return problems;
}

}  // namespace quorvel::layout
