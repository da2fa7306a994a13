#include "base/yaml.h"
#include "support/testing.h"

namespace quorvin {
namespace {

TEST(Json, KeepsOrderNumberKindsAndCharacters) {
  Json value = R"({"z": 3, "a": [3.0, 0.1], "s": "你, \"好\": x"})"_j;
  value["bad"] = "\xFF";
  EXPECT_EQ(json::spaced(value), R"({"z": 3, "a": [3.0, 0.1], "s": "你, \"好\": x", "bad": "�"})");
}

TEST(Json, RefusesDeepNestingAndNeverQuotesTheText) {
  EXPECT_FALSE(json::try_parse(std::string(100'000, '[') + std::string(100'000, ']')));
  EXPECT_TRUE(json::try_parse('"' + std::string(100'000, '[') + '"'));
  EXPECT_THAT([] { json::parse(R"({"key": "sk-secret)"); },
              testing::ThrowsMessage<json::ParseError>(Not(HasSubstr("sk-secret"))));
}

TEST(Json, CommentsAndTrailingCommasGoOnlyOutsideStrings) {
  const auto cleaned = json::without_comments(R"({
    // a "whole line
    "url": "https://x//y", // behind a value
    "odd": ["a,]", "\\", "b,}", ], // and after a comma
  })");
  EXPECT_EQ(json::parse(cleaned), R"({"url": "https://x//y", "odd": ["a,]", "\\", "b,}"]})"_j);
}

TEST(Json, ReadersAcceptAnyType) {
  for (const Json& odd : R"([null, 7, "text", [1], {"key": true}])"_j) {
    EXPECT_EQ(json::text(odd, "key", "fallback"), "fallback");
    EXPECT_EQ(json::integer(odd, "key", 5), 5);
    EXPECT_TRUE(json::array(odd, "key").empty());
    EXPECT_TRUE(json::at(odd, {"key", "inner"}).is_null());
  }
  for (const Json& empty : R"([null, false, 0, 0.0, "", [], {}])"_j) EXPECT_FALSE(json::is_set(empty));
}

TEST(Yaml, WritesSortedAsciiBlocks) {
  EXPECT_EQ(yaml::dump(R"({"b": [{"y": "你", "x": null}, "007"], "a": {"d": 10.0, "c": [], "u": "http://h/p"}})"_j),
            "a:\n  c: []\n  d: 10.0\n  u: http://h/p\nb:\n- x: null\n  y: \"\\u4F60\"\n- '007'\n");
}

TEST(Yaml, EveryValueReadsBackWithItsType) {
  const Json values =
      R"(["007", "no", "null", "~", "1e3", "12", "", " a", "a: b", "a #b", "it's", "- x", "<<", "a\nb\\\"",
                          "😀\u0000", 12, -1, 10.0, 1e-07, 1e+22, true, null, {}, [[1], []], {"no": {"1": 2}}])"_j;
  EXPECT_EQ(json::compact(yaml::parse(yaml::dump(values))), json::compact(values));
}

TEST(Yaml, ReadsMergesAndRefusesNonsense) {
  EXPECT_EQ(yaml::parse("a: &a {x: 1, y: off}\nb: {x: 2, <<: *a}")["b"], R"({"x": 2, "y": false})"_j);
  EXPECT_TRUE(yaml::parse("").is_null());
  for (const char* bad : {"a: [", "&a [*a]"}) EXPECT_THROW(yaml::parse(bad), yaml::ParseError) << bad;
}

}  // namespace
}  // namespace quorvin
