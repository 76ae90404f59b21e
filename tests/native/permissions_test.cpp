#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include "build_settings.hpp"

namespace mv {
namespace {

TEST(SecurityPolicy, FiveDirectivesInOrder) {
  EXPECT_EQ(build_security_policy(),
            std::string("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                        "img-src 'self' data: ") +
                build::IMAGE_HOST_SOURCES + "; connect-src 'self' " + build::SERVICE_ORIGIN);
}

TEST(SecurityPolicy, PageHashesFollowSelfInScriptSrcOnly) {
  const std::vector<std::string> hashes = {"'sha256-A='", "'sha256-b='"};
  const struct {
    const char* policy;
    const char* expected;
  } cases[] = {
      {"default-src 'self'; script-src 'self'; img-src 'self' data:",
       "default-src 'self'; script-src 'self' 'sha256-A=' 'sha256-b='; img-src 'self' data:"},
      {"script-src 'self' 'wasm-unsafe-eval'; style-src 'self'",
       "script-src 'self' 'sha256-A=' 'sha256-b=' 'wasm-unsafe-eval'; style-src 'self'"},
      {"default-src 'self'; connect-src 'self'", "default-src 'self'; connect-src 'self'"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_security_policy(c.policy, hashes), c.expected);
  EXPECT_EQ(page_security_policy(build_security_policy(), {}), build_security_policy());
}

TEST(CommandPermissions, EventCommandsOnlyForOurWindowsOnLocalPages) {
  const CommandPermissionTable table = build_permission_table();
  const char* const events[] = {"event|listen", "event|unlisten", "event|emit", "event|emit_to"};
  for (const char* identifier : events) {
    for (const char* window : {"pet", "visitor", "bind", "settings"}) {
      EXPECT_TRUE(table.permits(identifier, window, true)) << identifier << " " << window;
      EXPECT_FALSE(table.permits(identifier, window, false)) << identifier << " " << window;
    }
    for (const char* window : {"", "Pet", "pet ", "main", "petx"}) {
      EXPECT_FALSE(table.permits(identifier, window, true)) << identifier << " '" << window << "'";
    }
  }
  for (const char* identifier :
       {"", "event", "event|", "Event|listen", "event|listen ", "window|set_position",
        "window|show", "window|set_ignore_cursor_events", "webview|internal_toggle_devtools",
        "opener|open_url", "updater|install", "pet_move"}) {
    EXPECT_FALSE(table.permits(identifier, "pet", true)) << identifier;
  }
  EXPECT_EQ(table.allowed.size(), 4u);
}

}  // namespace
}  // namespace mv
