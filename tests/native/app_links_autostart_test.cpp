/*
 * Tests the commands for opening links and for starting at login, both called through the
 * dispatcher against fake services. Links are compared with the site and service origins from the
 * build settings, and refused ones must never reach the opener. The autostart tests check that
 * values pass through to the service, that its errors come back unchanged, and that arguments
 * which are not booleans are turned away.
 */
#include <gtest/gtest.h>

#include "app/links_autostart.hpp"
#include "app_command_call.hpp"
#include "build_settings.hpp"

namespace mv {
namespace {

using test::call_command;
using test::FakePlatform;

std::string upper_host(std::string origin) {
  // Starts after the 8 characters of the scheme, so only the rest of the origin changes case.
  for (std::size_t i = std::string_view("https://").size(); i < origin.size(); ++i)
    origin[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(origin[i])));
  return origin;
}

TEST(OpenUrl, OnlyTheTwoOwnOriginsFollowedBySlash) {
  const std::string site = build::SITE_ORIGIN;
  const std::string service = build::SERVICE_ORIGIN;
  // The origin must match exactly from the first character and be followed by a slash. That rules
  // out a port, a longer host name, another scheme, a leading blank and the origin appearing later
  // in the address. The explicit length 10 keeps the null character in the last entry, which a
  // plain literal would lose.
  const std::pair<std::string, bool> cases[] = {
      {site + "/download", true},
      {site + "/", true},
      {service + "/d/pet?b=1", true},
      {"", false},
      {site, false},
      {"http://" + site.substr(8) + "/download", false},
      {upper_host(site) + "/download", false},
      {site + ":8443/download", false},
      {site + ".evil.example/download", false},
      {"https://evil.example/?next=" + site + "/", false},
      {" " + site + "/download", false},
      {site + std::string("/download\0", 10) + ".evil.example", false},  // opened cut short
  };
  for (const auto& [url, accepted] : cases) {
    FakePlatform fake;
    auto reply = call_command(fake, "open_url", {{"url", url}});
    EXPECT_EQ(reply.ok, accepted) << url;
    if (accepted) {
      EXPECT_TRUE(reply.value.is_null());
      // The address must arrive at the opener unchanged and once.
      EXPECT_EQ(fake.links.opened, std::vector<std::string>{url});
    } else {
      // Refused addresses get the same message whatever the reason, and the opener is not called.
      EXPECT_EQ(reply.value, "只能打开 Mivora 官网链接") << url;
      EXPECT_TRUE(fake.links.opened.empty()) << url;
    }
  }
}

TEST(OpenUrl, OpenerFailureIsPassedOn) {
  FakePlatform fake;
  // The address is an accepted one, so the failure can only come from the opener.
  fake.links.failure = "no handler for https";
  auto reply =
      call_command(fake, "open_url", {{"url", std::string(build::SITE_ORIGIN) + "/download"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "no handler for https");
}

TEST(Autostart, SetIsPassedOnEveryTimeAndReadBack) {
  FakePlatform fake;
  EXPECT_EQ(call_command(fake, "autostart_get").value, false);
  // Enabling twice must succeed both times, even though the second call changes nothing.
  for (int round = 0; round < 2; ++round) {
    auto set = call_command(fake, "autostart_set", {{"enabled", true}});
    EXPECT_TRUE(set.ok);
    EXPECT_TRUE(set.value.is_null());
  }
  EXPECT_EQ(call_command(fake, "autostart_get").value, true);
  EXPECT_TRUE(call_command(fake, "autostart_set", {{"enabled", false}}).ok);
  EXPECT_EQ(call_command(fake, "autostart_get").value, false);
}

TEST(Autostart, ServiceErrorsAndBadArguments) {
  FakePlatform fake;
  fake.autostart.failure = "autostart folder is read-only";
  // The arguments are valid, so both commands get as far as the service and return its error text
  // as it is.
  for (const auto& [name, args] : {std::pair{"autostart_get", json::object()},
                                   std::pair{"autostart_set", json{{"enabled", true}}}}) {
    auto reply = call_command(fake, name, args);
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.value, "autostart folder is read-only") << name;
  }
  FakePlatform healthy;
  // A number, a string and null are not converted to a boolean, not even 1 or "true".
  for (const json& enabled : {json(1), json("true"), json(nullptr)}) {
    EXPECT_FALSE(call_command(healthy, "autostart_set", {{"enabled", enabled}}).ok) << enabled;
  }
  // The rejected calls must not have switched anything on.
  EXPECT_FALSE(healthy.autostart.enabled);
}

}  // namespace
}  // namespace mv
