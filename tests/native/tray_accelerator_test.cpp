/*
 * Checks that parse_accelerator splits a shortcut text into modifier flags and one key, ignoring
 * the case of modifiers, and returns an error for malformed text.
 */
#include <gtest/gtest.h>

#include "shell/tray_accelerator.hpp"

namespace mv::shell {
namespace {

TEST(TrayAccelerator, ReadsModifiersAndTheKey) {
  struct Case {
    const char* notation;
    Accelerator expected;
  };
  // A plus sign separates parts but can also be the key: "CmdOrCtrl++" is CmdOrCtrl with "+", yet
  // "+" alone and "Ctrl++Q" are refused below.
  const Case cases[] = {
      {"CmdOrCtrl+Alt+P", {true, true, false, false, "P"}},
      {"CmdOrCtrl+,", {true, false, false, false, ","}},
      {"CmdOrCtrl+Q", {true, false, false, false, "Q"}},
      {"CmdOrCtrl++", {true, false, false, false, "+"}},
      {"shift+super+F5", {false, false, true, true, "F5"}},
      {"Q", {false, false, false, false, "Q"}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.notation);
    ASSERT_TRUE(parsed.ok()) << c.notation << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.notation;
  }
  for (const char* bad : {"", "CmdOrCtrl+", "Hyper+Q", "Ctrl++Q", "+"}) EXPECT_FALSE(parse_accelerator(bad).ok()) << bad;
}

}  // namespace
}  // namespace mv::shell
