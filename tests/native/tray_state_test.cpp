#include <gtest/gtest.h>

#include "common/strict_json.hpp"
#include "tray/tray_state.hpp"

namespace mv {
namespace {

// The record as the bridge hands it over: strict text first, then the tray's own reader.
Result<TrayState> read_text(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) return fail(value.error());
  return read_tray_state(*value);
}

struct Accepted {
  const char* text;
  TrayState expected;
};

TEST(TrayStateReader, AcceptsBothFormsWithExactTypes) {
  const Accepted cases[] = {
      {R"({"name":"小白","status":"睡觉","unread":3,"dnd_until":1700000000000,"bound":true,"update":"1.1.0"})",
       {"小白", "睡觉", 3, 1700000000000, true, "1.1.0"}},
      {R"({"bound":false,"dnd_until":0,"unread":0,"status":"","name":""})", {}},
      {R"({"name":"a","status":"b","unread":1,"dnd_until":2,"bound":true,"Name":5,"extra":[null]})",
       {"a", "b", 1, 2, true, ""}},
      {R"({"name":"a","status":"b","unread":4294967295,"dnd_until":18446744073709551615,"bound":false})",
       {"a", "b", 4294967295u, 18446744073709551615u, false, ""}},
      {R"(["n","s",7,9,true])", {"n", "s", 7, 9, true, ""}},
      {R"(["n","s",7,9,false,"2.0.0"])", {"n", "s", 7, 9, false, "2.0.0"}},
  };
  for (const auto& c : cases) {
    auto state = read_text(c.text);
    ASSERT_TRUE(state.ok()) << c.text << ": " << state.error();
    EXPECT_EQ(*state, c.expected) << c.text;
  }
}

TEST(TrayStateReader, RejectsEverythingElse) {
  const char* base = R"("status":"s","unread":1,"dnd_until":1,"bound":true)";
  auto with_name = [&](const char* name_member) { return std::string("{") + name_member + "," + base + "}"; };
  const std::string cases[] = {
      // Whole values that are not a record.
      "null", "3", R"("text")", "true",
      // Array lengths.
      R"(["n","s",7,9])", R"(["n","s",7,9,true,"",1])", "[]",
      // A key twice, a key missing (update may be missing, nothing else), keys by case.
      R"({"name":"a","name":"b","status":"s","unread":1,"dnd_until":1,"bound":true})",
      std::string("{") + base + "}",
      R"({"name":"a","unread":1,"dnd_until":1,"bound":true})",
      R"({"name":"a","status":"s","dnd_until":1,"bound":true})",
      R"({"name":"a","status":"s","unread":1,"bound":true})",
      R"({"name":"a","status":"s","unread":1,"dnd_until":1})",
      R"({"Name":"a","status":"s","unread":1,"dnd_until":1,"bound":true})",
      // Strings only where strings belong; null is not a string.
      with_name(R"("name":null)"), with_name(R"("name":5)"),
      R"({"name":"a","status":"s","unread":1,"dnd_until":1,"bound":true,"update":null})",
      R"(["n",["s"],7,9,true])",
      // Integers only, in range, without fraction or exponent.
      R"(["n","s",4294967296,9,true])", R"(["n","s",-1,9,true])", R"(["n","s",1.0,9,true])",
      R"(["n","s",1e2,9,true])", R"(["n","s","7",9,true])", R"(["n","s",null,9,true])",
      R"(["n","s",7,-1,true])", R"(["n","s",7,0.5,true])", R"(["n","s",7,18446744073709551616,true])",
      R"(["n","s",7,1E3,true])",
      // Booleans only.
      R"(["n","s",7,9,1])", R"(["n","s",7,9,"true"])", R"(["n","s",7,9,null])",
  };
  for (const auto& text : cases) EXPECT_FALSE(read_text(text).ok()) << text;
}

TEST(TrayStateReader, NamesTheFirstMissingKeyInFieldOrder) {
  auto state = read_text(R"({"name":"a","bound":true})");
  ASSERT_FALSE(state.ok());
  EXPECT_NE(state.error().find("`status`"), std::string::npos) << state.error();
}

}  // namespace
}  // namespace mv
