// The page's bridge (frontend/src/bridge.ts) against the program's table: each
// operation the page calls is in the page's table under that name with as many
// arguments, and each of that table is called by the page; the events the
// page listens for are the ones the program and the shell's bridge send. A
// rename or a missing entry on either side fails here, not in use.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "app/frontend_interface.h"
#include "core/events.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

const std::filesystem::path kSources = QUORVEL_SRC;

// call<T>('Name', a, b) in bridge.ts: each name with its number of arguments.
std::map<std::string, std::size_t> pageCalls(const std::string& bridge) {
  static const std::regex call(R"(\bcall(?:<[^(]*>)?\(\s*'(\w+)'((?:\s*,[^,)]+)*)\s*\))");
  std::map<std::string, std::size_t> calls;
  for (auto m = std::sregex_iterator(bridge.begin(), bridge.end(), call); m != std::sregex_iterator(); ++m) {
    const std::string arguments = (*m)[2].str();  // ", row, value"
    calls[(*m)[1].str()] = static_cast<std::size_t>(std::count(arguments.begin(), arguments.end(), ','));
  }
  return calls;
}

// The first group of every match of `pattern` in `text`.
std::set<std::string> captured(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (auto m = std::sregex_iterator(text.begin(), text.end(), pattern); m != std::sregex_iterator(); ++m) {
    found.insert((*m)[1].str());
  }
  return found;
}

TEST(PageContractTest, ThePageCallsOnlyBoundOperationsWithTheirNumberOfArguments) {
  const std::map<std::string, std::size_t> calls = pageCalls(testing::readText(kSources / "frontend/src/bridge.ts"));
  std::map<std::string, std::size_t> pageTable;
  for (const PageOperation& op : pageOperations()) pageTable[std::string(op.name)] = op.arity;
  EXPECT_EQ(calls, pageTable);
}

TEST(PageContractTest, ThePageListensForTheEventsTheProgramAndTheShellSend) {
  const std::string bridge = testing::readText(kSources / "frontend/src/bridge.ts");
  const std::size_t eventNames = bridge.find("export type EventName");
  ASSERT_NE(eventNames, std::string::npos);
  const std::set<std::string> listened =
      captured(bridge.substr(eventNames, bridge.find(';', eventNames) - eventNames), std::regex(R"('([\w-]+)')"));
  std::set<std::string> sent(kPageEvents.begin(), kPageEvents.end());
  // The shell's own bridge tells the page in browser mode whether its program is there.
  sent.merge(
      captured(testing::readText(kSources / "platform/shell/bridge.js"), std::regex(R"(\bdeliver\('([\w-]+)')")));
  EXPECT_EQ(listened, sent);
}

}  // namespace
}  // namespace quorvel
