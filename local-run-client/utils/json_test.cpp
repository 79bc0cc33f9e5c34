/*
 * Runs whole documents through parsing, decoding and encoding, using two small records defined
 * here. Sample lists its fields inside its own decodeInto and is filled by decodeDocument, which
 * starts from a fresh record. Styled has one field list for both directions and is decoded in
 * place, so what it held before matters to the result. Error messages are compared in full, which
 * ties these tests to the exact wording in json.cpp.
 */
#include "utils/json.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>

namespace quorvel {
namespace {

struct Sample {
  std::string name;
  std::int64_t count = 0;
  bool flag = false;
  std::vector<std::string> tags;
};

// Has to sit in the namespace of Sample: decodeDocument finds it by argument-dependent lookup. The
// fields hold references to `out`, so decoding writes straight into the record.
Status decodeInto(const json::Value& v, Sample& out) {
  return json::decodeFields(v, std::tuple{json::field("name", out.name), json::field("count", out.count),
                                          json::field("flag", out.flag), json::field("tags", out.tags)});
}

// A depth of 2 with square brackets gives "[[]]", which is balanced, so depth is the only reason
// to refuse it.
std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += open;
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

TEST(Json, MembersMatchWithoutLetterCaseAndLaterOnesWin) {
  Sample s;
  // "NAME" sets a and the later "name" replaces it with b; the null flag is skipped and keeps its
  // default.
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
  // 3.0 and 1e2 are floats even though their values are whole, and 9223372036854775808 is one past
  // the int64_t maximum. The trailing comma and the empty text already fail in parse.
  for (const char* doc :
       {R"({"name":"ok","count":"3"})", R"({"count":3.0})", R"({"count":1e2})", R"({"count":9223372036854775808})",
        R"({"flag":1})", R"({"name":5})", R"({"tags":"x"})", R"({"tags":[1]})", R"([])", R"({"name":"a",})", ""}) {
    Sample s;
    s.name = "untouched";
    EXPECT_FALSE(json::decodeDocument(doc, s)) << doc;
    // In the first document the name decodes before count fails, but into a temporary record, so
    // `s` keeps its text.
    EXPECT_EQ(s.name, "untouched") << doc;
  }
}

TEST(Json, DocumentsDeeperThanTheLimitAreRefusedNotFollowed) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // In the last case the object takes the first level, so the 512th array inside it is the one
  // refused.
  const Case cases[] = {
      {nested(json::kMaxDepth, "[", "]"), true},
      {nested(json::kMaxDepth + 1, "[", "]"), false},
      {nested(100'000, "[", "]"), false},
      {"{\"scoreMode\":" + nested(100'000, "[", "]") + "}", false},
  };
  for (const Case& c : cases) {
    auto parsed = json::parse(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.text.size();
    if (!c.accepted) {
      EXPECT_EQ(parsed.error().message(), "JSON 嵌套超过 512 层");
    }
  }
}

TEST(Json, ATypeErrorNamesTheValueInABoundedForm) {
  Sample s;
  const std::string big(10'000, 'x');
  // Each message starts with the key, which decodeField adds around the type error. The last text
  // is 14 characters of three bytes, 42 in all; 13 of them make 39 and fit the limit of 40, so the
  // cut falls there and not inside a character.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"count":"3"})", "count: JSON 值 \"3\" 不能作为 integer"},
      {R"({"name":{"a":[1,2,3]}})", "name: JSON 值 （对象） 不能作为 string"},
      {R"({"flag":[1,2,3]})", "flag: JSON 值 （数组） 不能作为 boolean"},
      {R"({"count":")" + big + R"("})", "count: JSON 值 \"" + big.substr(0, 40) + "…\" 不能作为 integer"},
      {R"({"count":"一二三四五六七八九十一二三四"})",
       "count: JSON 值 \"一二三四五六七八九十一二三…\" 不能作为 integer"},
  };
  for (const auto& [doc, message] : cases) {
    auto st = json::decodeDocument(doc, s);
    ASSERT_FALSE(st) << doc;
    EXPECT_EQ(st.error().message(), message);
  }
}

TEST(Json, DumpIndentsByTwoAndEscapesHtmlCharacters) {
  // "z" is added before "a", so sorted output would fail the comparison.
  json::Value v = json::Value::object();
  v["z"] = "a<b>&c 分数";
  v["a"] = json::Value::object();
  v["a"]["n"] = 1;
  EXPECT_EQ(json::dump(v, true), "{\n  \"z\": \"a\\u003cb\\u003e\\u0026c 分数\",\n  \"a\": {\n    \"n\": 1\n  }\n}");
  EXPECT_EQ(json::dump(v), "{\"z\":\"a\\u003cb\\u003e\\u0026c 分数\",\"a\":{\"n\":1}}");
}

enum class Shade { Light, Dark };
// The argument only selects the overload by its type. The enumeration decoder calls this to list
// the known names when a text matches none.
constexpr auto spellings(Shade) {
  return std::array{std::pair{Shade::Light, std::string_view("light")},
                    std::pair{Shade::Dark, std::string_view("dark")}};
}

struct Styled {
  Shade shade = Shade::Light;
  std::string label;  // left out when empty
  std::vector<std::string> marks;
};

// R is deduced as const for encoding and non-const for decoding, so one list serves both.
template <typename R>
auto styledFields(R& r) {
  return std::tuple{json::field("shade", r.shade), json::fieldUnlessEmpty("label", r.label),
                    json::field("marks", r.marks)};
}

TEST(Json, OneFieldListEncodesAndDecodes) {
  const Styled light;
  // The empty label is left out, while the equally empty marks are written as [] because that
  // field was not marked for omission.
  EXPECT_EQ(json::dump(json::encodeFields(styledFields(light))), R"({"shade":"light","marks":[]})");
  const Styled dark{Shade::Dark, "a", {"x"}};
  EXPECT_EQ(json::dump(json::encodeFields(styledFields(dark))), R"({"shade":"dark","label":"a","marks":["x"]})");

  Styled decoded;
  ASSERT_TRUE(json::decodeFields(json::Value::parse(R"({"SHADE":"dark","label":"b"})"), styledFields(decoded)));
  EXPECT_EQ(decoded.shade, Shade::Dark);
  EXPECT_EQ(decoded.label, "b");
}

// A name no value has fails the record, naming it, unless the caller takes
// note of it instead; a value of another type fails either way.
TEST(Json, AnEnumerationsUnknownNameFailsOrIsPassedOver) {
  Styled s;
  const json::Value unknown = json::Value::parse(R"({"shade":"grey","label":"kept"})");
  // Decoding stops at shade, so label is not reached here; the lenient run below does reach it.
  const Status strict = json::decodeFields(unknown, styledFields(s));
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message(), R"(shade: JSON 值 "grey" 不是可用的取值（可用："light"、"dark"）)");

  json::PassedOver passedOver;
  // Differs from the default Light, so the check below shows that the old value was kept and not
  // reset.
  s.shade = Shade::Dark;
  ASSERT_TRUE(json::decodeFields(unknown, styledFields(s), &passedOver));
  EXPECT_EQ(s.shade, Shade::Dark);
  EXPECT_EQ(s.label, "kept");
  EXPECT_EQ(passedOver, json::PassedOver{R"(shade: JSON 值 "grey" 不是可用的取值（可用："light"、"dark"）)"});

  // Only text can be passed over; a number in place of a name fails even with the list supplied.
  EXPECT_FALSE(json::decodeFields(json::Value::parse(R"({"shade":1})"), styledFields(s), &passedOver));
}

}  // namespace
}  // namespace quorvel
