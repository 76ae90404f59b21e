/*
 * Runs the creation of the main tray icon and the tray_update command against a fake platform that
 * records tray calls and can make a named one fail. The record passed as info is parsed first,
 * then applied as menu, tooltip and picture in that order. The icon has to be created before an
 * update can show anything.
 */
#include <gtest/gtest.h>

#include "app_command_call.hpp"
#include "fake_platform.hpp"
#include "tray/tray_menu.hpp"
#include "tray/tray_picture.hpp"
#include "tray/tray_setup.hpp"

namespace mv {
namespace {

const json BOUND_WITH_UPDATE = {{"name", "小白"}, {"status", "s"}, {"unread", 2},
                                {"dnd_until", 0}, {"bound", true}, {"update", "1.2.0"}};

// Returns a reference into the fake, so it shows later updates too. at throws when the icon was
// not created.
const shell::TrayIconSpec& main_icon(test::FakePlatform& fake) { return fake.tray.icons.at("main"); }

TEST(CreateMainTray, MakesTheIconOfAnEmptyRecord) {
  test::FakePlatform fake;
  ASSERT_TRUE(create_main_tray(fake.app).ok());
  const auto& icon = main_icon(fake);
  // The clock does not matter here: a dnd_until of 0 is not later than any time.
  EXPECT_EQ(icon.menu, build_tray_menu(TrayState{}));
  // A new icon carries the bare app name; tray_tooltip would add the not-bound text for the same
  // empty record.
  EXPECT_EQ(icon.tooltip, "Mivora 桌面宠物");
  EXPECT_EQ(icon.picture, *tray_icon_image(false));
}

TEST(CreateMainTray, ReportsTheTraysFailure) {
  test::FakePlatform fake;
  fake.tray.failing.insert("create");
  auto made = create_main_tray(fake.app);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "create failed");
}

TEST(TrayUpdate, RebuildsMenuTooltipAndPictureFromTheRecord) {
  test::FakePlatform fake;
  ASSERT_TRUE(create_main_tray(fake.app).ok());
  auto reply = test::call_command(fake, "tray_update", {{"info", BOUND_WITH_UPDATE}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_TRUE(reply.value.is_null());
  const auto& icon = main_icon(fake);
  EXPECT_EQ(icon.menu[0].text, "小白 \u00b7 s");
  EXPECT_EQ(icon.tooltip, "小白 \u00b7 2 条未读提醒 \u00b7 有新版本 1.2.0");
  EXPECT_EQ(icon.picture, *tray_icon_image(true));

  // The next record drops the update: the badge goes with it.
  auto without = BOUND_WITH_UPDATE;
  without.erase("update");
  ASSERT_TRUE(test::call_command(fake, "tray_update", {{"info", without}}).ok);
  EXPECT_EQ(main_icon(fake).picture, *tray_icon_image(false));
  EXPECT_EQ(main_icon(fake).tooltip, "小白 \u00b7 2 条未读提醒");
}

TEST(TrayUpdate, BadRecordIsTheArgumentErrorAndChangesNothing) {
  test::FakePlatform fake;
  ASSERT_TRUE(create_main_tray(fake.app).ok());
  auto unread_too_big = BOUND_WITH_UPDATE;
  unread_too_big["unread"] = 4294967296u;
  auto fractional_dnd = BOUND_WITH_UPDATE;
  fractional_dnd["dnd_until"] = 1.5;
  // 4294967296 is one more than 32 bits hold, 1.5 has a fraction, and the array has four items
  // where five or six are needed.
  const json cases[] = {
      {{"info", unread_too_big}}, {{"info", fractional_dnd}}, {{"info", nullptr}},
      json::object(),             {{"info", json::array({"n", "s", 1, 2})}},
  };
  for (const auto& args : cases) {
    auto reply = test::call_command(fake, "tray_update", args);
    EXPECT_FALSE(reply.ok) << args;
    ASSERT_TRUE(reply.value.is_string());
    EXPECT_NE(reply.value.get<std::string>().find("`info`"), std::string::npos) << reply.value;
    EXPECT_NE(reply.value.get<std::string>().find("tray_update"), std::string::npos) << reply.value;
  }
  // Creation is the only call recorded, so a bad record is refused before the tray is touched.
  EXPECT_EQ(fake.tray.calls, std::vector<std::string>{"create main"});
}

TEST(TrayUpdate, WithoutTheIconRepliesNullAndDoesNothing) {
  test::FakePlatform fake;
  auto reply = test::call_command(fake, "tray_update", {{"info", BOUND_WITH_UPDATE}});
  EXPECT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value.is_null());
  EXPECT_TRUE(fake.tray.icons.empty());
}

TEST(TrayUpdate, StopsAtTheFirstFailureKeepingWhatFollows) {
  struct Case {
    const char* failing;
    bool new_menu, new_tooltip;
  };
  const Case cases[] = {
      {"set_menu", false, false},
      {"set_tooltip", true, false},
      {"set_picture", true, true},
  };
  for (const auto& c : cases) {
    test::FakePlatform fake;
    ASSERT_TRUE(create_main_tray(fake.app).ok());
    // A copy, not a reference: the update changes the icon inside the fake, and both states are
    // compared below.
    const auto before = main_icon(fake);
    fake.tray.failing.insert(c.failing);
    auto reply = test::call_command(fake, "tray_update", {{"info", BOUND_WITH_UPDATE}});
    EXPECT_FALSE(reply.ok) << c.failing;
    EXPECT_EQ(reply.value, std::string(c.failing) + " failed");
    const auto& after = main_icon(fake);
    EXPECT_EQ(after.menu != before.menu, c.new_menu) << c.failing;
    EXPECT_EQ(after.tooltip != before.tooltip, c.new_tooltip) << c.failing;
    // The picture is set last, so it stays old whichever call fails.
    EXPECT_EQ(after.picture, before.picture) << c.failing;
  }
}

}  // namespace
}  // namespace mv
