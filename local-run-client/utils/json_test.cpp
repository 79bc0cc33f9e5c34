#include "utils/json.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct Sample {
  std::string name;
  std::int64_t count = 0;
  bool flag = false;
  std::vector<std::string> tags;
};

Status decodeInto(const json::Value& v, Sample& out) {
  auto present = json::expectObject(v);
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  if (auto st = json::decodeField(v, "name", out.name); !st) return st;
  if (auto st = json::decodeField(v, "count", out.count); !st) return st;
  if (auto st = json::decodeField(v, "flag", out.flag); !st) return st;
  return json::decodeField(v, "tags", out.tags);
}

TEST(Json, MembersMatchWithoutLetterCaseAndLaterOnesWin) {
  Sample s;
  ASSERT_TRUE(json::decodeDocument(R"({"NAME":"a","Count":3,"name":"b","unknown":[1],"flag":null,"tags":["x"]})", s));
  EXPECT_EQ(s.name, "b");
  EXPECT_EQ(s.count, 3);
  EXPECT_FALSE(s.flag);
  EXPECT_EQ(s.tags, std::vector<std::string>{"x"});
}

TEST(Json, NullLeavesTheEarlierValue) {
  Sample s;
  ASSERT_TRUE(json::decodeDocument(R"({"name":"a","Name":null})", s));
  EXPECT_EQ(s.name, "a");
}

TEST(Json, AnyWrongTypeFailsTheWholeDocument) {
  for (const char* doc : {R"({"name":"ok","count":"3"})", R"({"count":3.0})", R"({"count":1e2})",
                          R"({"count":9223372036854775808})", R"({"flag":1})", R"({"name":5})",
                          R"({"tags":"x"})", R"({"tags":[1]})", R"([])", R"({"name":"a",})", ""}) {
    Sample s;
    s.name = "untouched";
    EXPECT_FALSE(json::decodeDocument(doc, s)) << doc;
    EXPECT_EQ(s.name, "untouched") << doc;
  }
}

TEST(Json, DumpIndentsByTwoAndEscapesHtmlCharacters) {
  json::Value v = json::Value::object();
  v["z"] = "a<b>&c 分数";
  v["a"] = json::Value::object();
  v["a"]["n"] = 1;
  EXPECT_EQ(json::dump(v, true), "{\n  \"z\": \"a\\u003cb\\u003e\\u0026c 分数\",\n  \"a\": {\n    \"n\": 1\n  }\n}");
  EXPECT_EQ(json::dump(v), "{\"z\":\"a\\u003cb\\u003e\\u0026c 分数\",\"a\":{\"n\":1}}");
}

}  // namespace
}  // namespace quorvel
