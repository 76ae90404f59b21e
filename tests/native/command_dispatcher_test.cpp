/*
 * Tests how a command gets from its name and JSON arguments to a reply. The dispatcher returns
 * false for a name it does not know and leaves the callback alone; for a known one the reply
 * arrives through the callback, possibly later. The Args tests cover the typed readers, which
 * throw ArgumentError when a value is of the wrong kind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "app/commands.hpp"
#include "fake_platform.hpp"

namespace mv {


namespace {

TEST(CommandTable, NamesAreUniqueAndSorted) {
  const auto& table = command_table();
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].name, table[i].name);
}

TEST(CommandDispatcher, UnknownNameIsNotAnswered) {
  test::FakePlatform fake;
  bool answered = false;
  using namespace std::string_view_literals;
  // The sv suffix keeps embedded NULs: "system_info\0junk"sv has 16 characters, while a plain C
  // string would end after 11 and match a real command.
  for (auto name : {""sv, "no_such_command"sv, "PET_MOVE"sv, "pet_move "sv, "Pet_move"sv,
                    "system_info\0junk"sv, "system_info\0"sv}) {
    EXPECT_FALSE(command_dispatcher(fake.app, name, json::object(), [&](CommandReply) { answered = true; }))
        << name;
  }
  EXPECT_FALSE(answered);
}

TEST(CommandDispatcher, ABodyThatThrowsIsRejectedNotFatal) {
  test::FakePlatform fake;
  // The reply queue is empty, so the first send throws this text.
  fake.https.send_throws = "basic_string::_M_create";
  std::optional<CommandReply> answer;
  json args = {{"method", "GET"}, {"path", "/api/desktopPet/x"}};
  ASSERT_TRUE(command_dispatcher(fake.app, "api_call", args, [&](CommandReply r) { answer = r; }));
  // Waits up to about five seconds. Work posted to the fake main thread runs only inside drain(),
  // so sleeping alone would not let it finish.
  for (int i = 0; i < 500 && !answer; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fake.main.drain();
  }
  ASSERT_TRUE(answer.has_value()) << "the call was never answered";
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, "command api_call failed: basic_string::_M_create");
}

// One input for a reader; ok says whether the read should succeed, and what labels a failed check.
struct ArgCase {
  const char* what;
  json args;
  bool ok;
};

TEST(ArgsReader, KindsAcceptAndReject) {
  const ArgCase number_cases[] = {
      {"integer", {{"x", 10}}, true},         {"fraction", {{"x", 1.5}}, true},
      {"digits in a string", {{"x", "10"}}, false}, {"missing", json::object(), false},
      {"null", {{"x", nullptr}}, false},      {"boolean", {{"x", true}}, false},
  };
  for (const auto& c : number_cases) {
    Args args("pet_move", c.args);
    if (c.ok) {
      EXPECT_NO_THROW(args.number("x")) << c.what;
    } else {
      try {
        args.number("x");
        // Reached only if number() returned a value it should have refused.
        ADD_FAILURE() << c.what;
      } catch (const ArgumentError& e) {
        // The message has to name both the argument and the command, so that a bad call can be
        // traced from its text.
        EXPECT_NE(std::string(e.what()).find("`x`"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("pet_move"), std::string::npos);
      }
    }
  }
  EXPECT_EQ(Args("pet_move", {{"x", 10}}).number("x"), 10.0);

  const ArgCase bool_cases[] = {{"true", {{"active", true}}, true},
                                {"one", {{"active", 1}}, false},
                                {"zero", {{"active", 0}}, false},
                                {"missing", json::object(), false}};
  for (const auto& c : bool_cases) {
    Args args("pet_drag", c.args);
    if (c.ok)
      EXPECT_NO_THROW(args.boolean("active")) << c.what;
    else
      EXPECT_THROW(args.boolean("active"), ArgumentError) << c.what;
  }

  // A missing key and an explicit null both read as no value, but a value of another kind is still
  // an error.
  EXPECT_EQ(Args("api_call", json::object()).string_or_null("body"), std::nullopt);
  EXPECT_EQ(Args("api_call", {{"body", nullptr}}).string_or_null("body"), std::nullopt);
  EXPECT_EQ(Args("api_call", {{"body", "{}"}}).string_or_null("body"), "{}");
  EXPECT_THROW(Args("api_call", {{"body", 5}}).string_or_null("body"), ArgumentError);
  // An arguments value that is not an object reads as if every key were missing.
  EXPECT_THROW(Args("open_url", json::array()).string("url"), ArgumentError);
}

}  // namespace
}  // namespace mv
