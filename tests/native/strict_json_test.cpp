#include "common/strict_json.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mv
