/*
 * Checks how this machine is described to the front end. The first tests take the pieces in turn:
 * trimming a host name suffix, cutting the result to a length counted in characters, and picking
 * one value out of os-release text. The reply test feeds fixed raw facts to system_info_reply, so
 * its results don't depend on the host. The last test goes through the real command and therefore
 * checks only what holds on any Linux machine.
 */
#include <gtest/gtest.h>

#include "app/system_info.hpp"
#include "app_command_call.hpp"
#include "build_settings.hpp"
#include "common/text.hpp"

namespace mv {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SystemInfo, TrimLocalSuffix) {
  const std::pair<const char*, const char*> cases[] = {
      {"Mac-mini.local", "Mac-mini"},
      {"a.local.local", "a"},
      {".local", ""},
      {"studio.LOCAL", "studio.LOCAL"},
      {"x.local.lan", "x.local.lan"},
      {"local", "local"},
      {"box.local.", "box.local."},
      {"", ""},
  };
  for (const auto& [name, trimmed] : cases) EXPECT_EQ(trim_local_suffix(name), trimmed) << name;
  // A view into the caller's text, not a copy.
  std::string name = "pc.local";
  // Equal pointers prove that the result still points into name, so it is valid only while name
  // lives and stays unchanged.
  EXPECT_EQ(trim_local_suffix(name).data(), name.data());
}

TEST(SystemInfo, HostNameIsTrimmedThenCutByCodePoints) {
  // Each of these characters takes three bytes in UTF-8, so a cut by bytes would give a different
  // result from the expected 20 characters.
  const std::string chinese25 = repeat("猫", 25);
  struct Case {
    const char* what;
    std::optional<std::string> raw;
    std::string expected;
  };
  const Case cases[] = {
      {"short", "Mac-mini.local", "Mac-mini"},
      {"25 characters", repeat("abcde", 5), repeat("abcde", 4)},
      {"Chinese cut by characters", chinese25, repeat("猫", 20)},
      {"suffix removed before the cut", repeat("x", 18) + ".local", repeat("x", 18)},
      {"case-sensitive suffix then cut", "my-very-long-studio.LOCAL", "my-very-long-studio."},
      {"unreadable", std::nullopt, ""},
      {"not UTF-8", std::string("pc\xff\xfe"), ""},
  };
  for (const auto& c : cases) {
    auto info = system_info_reply({"12", c.raw}, "1.0.9");
    EXPECT_EQ(info["host_name"], c.expected) << c.what;
  }
}

TEST(SystemInfo, ReplyFields) {
  auto info = system_info_reply({repeat("9.", 20), "pc"}, "1.0.9");
  EXPECT_EQ(info["os"], "linux");
  // The version is cut as well: 20 pairs make 40 characters, and the expected 16 pairs are the
  // first 32.
  EXPECT_EQ(info["os_version"], repeat("9.", 16));
  EXPECT_EQ(info["app_version"], "1.0.9");
  EXPECT_EQ(info.size(), 4u);
  // A garbled version text must still serialise.
  auto garbled = system_info_reply({"12\xff", "pc"}, "1.0.9");
  // dump() throws on invalid UTF-8 by default, so the stray \xff has to be dealt with before it
  // enters the reply.
  EXPECT_NO_THROW((void)garbled.dump());
}

TEST(SystemInfo, OsReleaseValue) {
  // The comment line and VERSION_ID_LIKE are decoys: a search for the bare text VERSION_ID would
  // find 0 or 7 instead of 12. BARE ends in \r\n to show that the carriage return is not part of
  // the value.
  const std::string text =
      "# comment VERSION_ID=0\n"
      "NAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID_LIKE=7\n"
      "VERSION_ID=\"12\"\n"
      "VERSION='12 (bookworm)'\n"
      "PRETTY=\"say \\\"hi\\\" \\$x\"\n"
      "BARE=22.04\r\n";
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"VERSION_ID", "12"}, {"VERSION", "12 (bookworm)"}, {"PRETTY", "say \"hi\" $x"},
      {"BARE", "22.04"},    {"NAME", "Debian GNU/Linux"}, {"MISSING", std::nullopt},
  };
  for (const auto& [key, value] : cases) EXPECT_EQ(os_release_value(text, key), value) << key;
}

TEST(SystemInfo, CommandAnswersFromThisMachine) {
  test::FakePlatform fake;
  auto reply = test::call_command(fake, "system_info");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value["os"], "linux");
  EXPECT_EQ(reply.value["app_version"], build::APP_VERSION);
  EXPECT_FALSE(reply.value["os_version"].get<std::string>().empty());
  const auto host = reply.value["host_name"].get<std::string>();
  // Cutting again at the same limit changes nothing only if the host name already fits, whatever
  // this machine is called.
  EXPECT_EQ(cut_code_points(host, HOST_NAME_MAX_CHARS), host);
}

}  // namespace
}  // namespace mv
