/*
 * Drives the table with close functions that record a name instead of ending a connection, so that
 * each test can compare who was dropped and in what order. Slots are held in variables or vectors
 * throughout, because a slot's destructor gives its place back. Releasing a slot does not call the
 * close function, so the recorded names are drops made for a newcomer and nothing else.
 */
#include "utils/connection_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// A table of cap 3 and the names of the connections it ended.
struct Server {
  ConnectionTable table{3};
  std::vector<std::string> dropped;
  ConnectionTable::Slot admit(const std::string& name) {
    // The function keeps `this`, so a Server must stay where it is while its table holds entries.
    return table.admit([this, name] { dropped.push_back(name); });
  }
};

TEST(ConnectionTable, AtTheCapTheOldestIdleStrangerMakesRoom) {
  struct Case {
    const char* what;
    bool authenticated[3];
    bool busy[3];
    std::optional<std::string> dropped;  // none: the newcomer gets no place
  };
  const Case cases[] = {
      {"all strangers, all idle", {false, false, false}, {false, false, false}, "c0"},
      {"the oldest proved itself", {true, false, false}, {false, false, false}, "c1"},
      {"idle before busy", {false, false, false}, {true, true, false}, "c2"},
      {"busy strangers when no idle one is left", {true, false, false}, {false, true, true}, "c1"},
      {"nobody to drop", {true, true, true}, {false, false, false}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Server s;
    std::vector<ConnectionTable::Slot> held;
    for (int i = 0; i < 3; ++i) {
      held.push_back(s.admit("c" + std::to_string(i)));
      if (c.authenticated[i]) held.back().authenticate();
      held.back().setBusy(c.busy[i]);
    }
    // In the third case c0 is busy and only remembered as a fallback, c1 is busy too, and c2 is
    // idle and therefore goes.
    ConnectionTable::Slot newcomer = s.admit("new");
    EXPECT_EQ(static_cast<bool>(newcomer), c.dropped.has_value());
    EXPECT_EQ(s.dropped, c.dropped ? std::vector<std::string>{*c.dropped} : std::vector<std::string>{});
    EXPECT_EQ(s.table.size(), 3u);
  }
}

TEST(ConnectionTable, EndedConnectionsFreeTheirPlaceOnceAndDropsGoOldestFirst) {
  Server s;
  auto a = s.admit("a");
  auto b = s.admit("b");
  { auto c = s.admit("c"); }
  EXPECT_EQ(s.table.size(), 2u);
  // The slot of c ended with its block, so d takes the third place without a drop.
  auto d = s.admit("d");
  EXPECT_TRUE(s.dropped.empty());

  // A flood: each newcomer ends the oldest stranger in turn.
  std::vector<ConnectionTable::Slot> flood;
  // The table holds a, b and d, so f0 ends a, f1 ends b, f2 ends d, and f3 ends f0, by then the
  // oldest.
  for (int i = 0; i < 4; ++i) flood.push_back(s.admit("f" + std::to_string(i)));
  EXPECT_EQ(s.dropped, (std::vector<std::string>{"a", "b", "d", "f0"}));
  EXPECT_EQ(s.table.size(), 3u);

  // A dropped connection that ends later does not free a second place.
  a = {};
  b = {};
  EXPECT_EQ(s.table.size(), 3u);
}

TEST(ConnectionTable, ADropEndsTheConnectionThroughItsLatestOwner) {
  Server s;
  auto upgraded = s.admit("http");
  std::vector<std::string> wsClosed;
  // This replaces the function given to admit, which is why "http" is never recorded as dropped.
  upgraded.onDrop([&] { wsClosed.push_back("ws"); });
  auto b = s.admit("b");
  auto c = s.admit("c");
  auto d = s.admit("d");
  EXPECT_TRUE(s.dropped.empty());
  EXPECT_EQ(wsClosed, std::vector<std::string>{"ws"});
}

TEST(ConnectionTable, SlotsMayOutliveTheirTable) {
  ConnectionTable::Slot kept;
  {
    ConnectionTable table(2);
    kept = table.admit([] {});
    EXPECT_TRUE(kept);
  }
  // The slot shares ownership of the entry list, so it can still erase its entry after the table
  // is gone.
  kept = {};
  EXPECT_FALSE(kept);
}

}  // namespace
}  // namespace quorvel
