#include "common/strict_json.hpp"

#include <gtest/gtest.h>

#include <iterator>

namespace mv {
namespace {

TEST(StrictJson, RefusesRepeatedKeysAtAnyDepth) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"x":1,"y":2})", true},
      {R"({"x":1,"x":2})", false},
      {R"({"rects":[{"x":1,"y":2,"w":3,"x":4}]})", false},
      {R"({"a":{"k":1},"b":{"k":2}})", true},  // the same key in sibling objects is fine
      {R"([{"k":1},{"k":1}])", true},
      {R"({"x":1,"y":{"x":2},"z":3,"x":4})", false},  // a repeat after a nested object
      {R"({"x":1)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_strict_json(c.text).ok(), c.ok) << c.text;
}

TEST(StrictJson, KeepsValuesAndTypes) {
  auto v = parse_strict_json(R"({"a":[1,2.5,"s",true,null],"b":{"c":-3}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, nlohmann::ordered_json::parse(R"({"a":[1,2.5,"s",true,null],"b":{"c":-3}})"));
  EXPECT_TRUE((*v)["a"][0].is_number_integer());
}

TEST(StrictJson, KeepsMembersInTheOrderOfTheText) {
  const char* text = R"({"z":1,"a":{"y":2,"b":3},"m":[{"k":4,"c":5}]})";
  auto v = parse_strict_json(text);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->dump(), text);
}

// Far more members than any page sends; reading them must take time in proportion to the text.
// A reader that searches the members for each new key takes minutes here (about 30 s for a
// quarter of them) and runs into the test's time limit.
TEST(StrictJson, ReadsAHugeObjectInOnePass) {
  constexpr std::size_t MEMBERS = 400000;
  std::string text = "{";
  for (std::size_t i = 0; i < MEMBERS; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"last\":{\"k0\":true}}";

  auto v = parse_strict_json(text);
  ASSERT_TRUE(v.ok()) << v.error();
  ASSERT_EQ(v->size(), MEMBERS + 1);
  EXPECT_EQ(v->begin().key(), "k0");
  EXPECT_EQ((*v)["k399999"], 399999);
  EXPECT_EQ(std::prev(v->end()).key(), "last");

  text.insert(text.size() - 1, ",\"k123456\":0");
  auto repeated = parse_strict_json(text);
  ASSERT_FALSE(repeated.ok());
  EXPECT_EQ(repeated.error(), "duplicate key \"k123456\"");
}

TEST(StrictJson, RefusesNestingBeyondTheLimitBeforeBuildingIt) {
  auto nested = [](std::size_t depth, const char* open, const char* close, const char* inner) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {nested(MAX_JSON_DEPTH, "[", "]", "1"), true},
      {nested(MAX_JSON_DEPTH + 1, "[", "]", "1"), false},
      {nested(MAX_JSON_DEPTH, "{\"a\":", "}", "1"), true},
      {nested(MAX_JSON_DEPTH + 1, "{\"a\":", "}", "1"), false},
      // Deep enough to overflow the stack if anything recursed over it.
      {nested(100000, "[", "]", ""), false},
      {"{\"event\":\"x\",\"extra\":" + nested(50000, "{\"k\":", "}", "null") + "}", false},
  };
  for (const auto& c : cases) {
    auto v = parse_strict_json(c.text);
    EXPECT_EQ(v.ok(), c.ok) << c.text.size() << " bytes";
    if (!v.ok()) {
      EXPECT_NE(v.error().find("nested deeper than 512"), std::string::npos) << v.error();
    }
  }
}

}  // namespace
}  // namespace mv
