#pragma once
// Calls a main-thread command through the dispatcher, as a page would, and returns its answer.
#include <gtest/gtest.h>

#include <optional>

#include "app/commands.hpp"
#include "fake_platform.hpp"

namespace mv::test {

inline CommandReply call_command(FakePlatform& fake, std::string_view name,
                                 const json& args = json::object()) {
  std::optional<CommandReply> answer;
  EXPECT_TRUE(command_dispatcher(fake.app, name, args, [&](CommandReply r) {
    answer = std::move(r);
  })) << name;
  fake.main.drain();
  EXPECT_TRUE(answer.has_value()) << name << " was not answered";
  return answer.value_or(CommandReply{false, "no answer"});
}

}  // namespace mv::test
