/*
 * Checks the tray's text builders: a TrayState and a clock reading go in, and menu rows, a tooltip
 * or a millisecond count come out, so no real tray is needed. rows flattens a menu into strings,
 * and join puts a case's own head before the shared tail, so a failed comparison shows whole rows.
 * The last test feeds huge texts through both builders and checks where they are cut.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tray/tray_menu.hpp"

namespace mv {
namespace {

// Milliseconds since the epoch, the unit of dnd_until; passing it in keeps the results independent
// of when the test runs.
constexpr std::uint64_t NOW = 1700000000000;

// One line per row: "id|text|accelerator" with "(off)" for a disabled item, "---" for a
// separator; easy to read against the menu as the user sees it.
std::vector<std::string> rows(const shell::TrayMenu& menu) {
  std::vector<std::string> out;
  for (const auto& entry : menu) {
    if (entry.kind == shell::TrayMenuEntry::Kind::separator) {
      out.push_back("---");
      continue;
    }
    out.push_back(entry.id + "|" + entry.text + "|" + entry.accelerator + (entry.enabled ? "" : "(off)"));
  }
  return out;
}

// Rows that close a menu while do-not-disturb is not running. While it runs, dnd-off replaces both
// dnd-1h and dnd-morning, so that case lists its rows in full.
const std::vector<std::string> TAIL_WITHOUT_DND = {
    "toggle-pet|隐藏\uff0f显示宠物|CmdOrCtrl+Alt+P", "dnd-1h|勿扰 1 小时|", "dnd-morning|勿扰到明早 8 点|",
    "home-screen|让它回到主屏幕|", "---", "settings|设置\u2026|CmdOrCtrl+,", "update|检查更新|", "---",
    "quit|退出桌面宠物|CmdOrCtrl+Q"};

std::vector<std::string> join(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

struct MenuCase {
  const char* what;
  TrayState state;
  std::uint64_t now;
  std::vector<std::string> expected;
};

TEST(TrayMenu, RowsFollowTheRecord) {
  // Unread counts show for a bound record only, the update card either way. Both of these rows
  // bring a separator after them; the bind row does not.
  const MenuCase cases[] = {
      {"empty record", {}, NOW, join({"header|还没有绑定账号|(off)", "---", "bind|扫码绑定\u2026|"}, TAIL_WITHOUT_DND)},
      {"bound with unread",
       {"小白", "在散步", 3, 0, true, ""},
       NOW,
       join({"header|小白 \u00b7 在散步|(off)", "---", "notices|3 条未读提醒|", "---"}, TAIL_WITHOUT_DND)},
      {"bound, no name, no status, nothing unread",
       {"", "", 0, 0, true, ""},
       NOW,
       join({"header|还没有电子宠物 \u00b7 |(off)", "---"}, TAIL_WITHOUT_DND)},
      {"not bound with unread: no notices",
       {"小白", "s", 7, 0, false, ""},
       NOW,
       join({"header|还没有绑定账号|(off)", "---", "bind|扫码绑定\u2026|"}, TAIL_WITHOUT_DND)},
      {"not bound with an update",
       {"", "", 0, 0, false, "1.2.0"},
       NOW,
       join({"header|还没有绑定账号|(off)", "---", "update-card|\u25cf 更新到 1.2.0\u2026|", "---",
             "bind|扫码绑定\u2026|"},
            TAIL_WITHOUT_DND)},
      {"bound with update and unread",
       {"a", "b", 1, 0, true, "2.0.0"},
       NOW,
       join({"header|a \u00b7 b|(off)", "---", "update-card|\u25cf 更新到 2.0.0\u2026|", "---",
             "notices|1 条未读提醒|", "---"},
            TAIL_WITHOUT_DND)},
      {"do-not-disturb running",
       {"a", "b", 0, NOW + 1, true, ""},
       NOW,
       {"header|a \u00b7 b|(off)", "---", "toggle-pet|隐藏\uff0f显示宠物|CmdOrCtrl+Alt+P", "dnd-off|结束勿扰|",
        "home-screen|让它回到主屏幕|", "---", "settings|设置\u2026|CmdOrCtrl+,", "update|检查更新|", "---",
        "quit|退出桌面宠物|CmdOrCtrl+Q"}},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(build_tray_menu(c.state, c.now)), c.expected) << c.what;
}

TEST(TrayMenu, DoNotDisturbRunsOnlyWhileItsEndIsLater) {
  struct Case {
    std::uint64_t dnd_until, now;
    bool running;
  };
  // The comparison is strict: an end equal to now is over, one millisecond later is running.
  // UINT64_MAX guards against judging by a signed difference, because UINT64_MAX - NOW read as a
  // signed number is negative and would look like the past.
  const Case cases[] = {
      {0, NOW, false},       {NOW, NOW, false},  {NOW - 1, NOW, false}, {NOW + 1, NOW, true},
      {UINT64_MAX, NOW, true}, {1, 0, true},      {0, 0, false},
  };
  for (const auto& c : cases) {
    TrayState state;
    state.dnd_until = c.dnd_until;
    auto lines = rows(build_tray_menu(state, c.now));
    bool has_off = std::find(lines.begin(), lines.end(), "dnd-off|结束勿扰|") != lines.end();
    bool has_hour = std::find(lines.begin(), lines.end(), "dnd-1h|勿扰 1 小时|") != lines.end();
    EXPECT_EQ(has_off, c.running) << c.dnd_until << " at " << c.now;
    EXPECT_EQ(has_hour, !c.running) << c.dnd_until << " at " << c.now;
  }
}

TEST(TrayMenu, ClockReadingsBecomeEpochMilliseconds) {
  struct Case {
    std::int64_t seconds, nanoseconds;
    std::uint64_t expected;
  };
  // Nanoseconds are cut, not rounded: 1 s and 999999999 ns give 1000 + 999 = 1999. Readings before
  // the epoch become 0, since a negative count would wrap to a huge unsigned time.
  const Case cases[] = {
      {0, 0, 0},       {1, 999999999, 1999}, {1700000000, 123456789, 1700000000123},
      {-1, 999999999, 0}, {-86400, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(epoch_ms_from(c.seconds, c.nanoseconds), c.expected) << c.seconds;
}

TEST(TrayTooltip, FollowsBindingUnreadAndUpdate) {
  struct Case {
    TrayState state;
    const char* expected;
  };
  // Unread reminders of a bound record replace the app name with the pet's name; an update is
  // appended to either form. The 7 unread in the second case are ignored because the record is not
  // bound.
  const Case cases[] = {
      {{}, "Mivora 桌面宠物 \u00b7 未绑定"},
      {{"小白", "s", 7, 0, false, ""}, "Mivora 桌面宠物 \u00b7 未绑定"},
      {{"小白", "s", 0, 0, true, ""}, "Mivora 桌面宠物 \u00b7 小白"},
      {{"", "s", 0, 0, true, ""}, "Mivora 桌面宠物 \u00b7 "},
      {{"小白", "s", 3, 0, true, ""}, "小白 \u00b7 3 条未读提醒"},
      {{"", "s", 2, 0, true, ""}, " \u00b7 2 条未读提醒"},
      {{"", "", 0, 0, false, "1.2.0"}, "Mivora 桌面宠物 \u00b7 未绑定 \u00b7 有新版本 1.2.0"},
      {{"小白", "", 4294967295u, 0, true, "9"}, "小白 \u00b7 4294967295 条未读提醒 \u00b7 有新版本 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_tooltip(c.state), c.expected) << c.expected;
}

TEST(TrayTexts, LongTextsAreCutByCodePoints) {
  auto code_points = [](const std::string& s) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts code
    // points: 猫 is three bytes but counts once.
    return std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; });
  };
  auto repeat = [](const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  const std::string huge = repeat("猫", 350000);  // about 1 MiB
  struct Case {
    const char* what;
    TrayState state;
    std::string header, update_card, tooltip;
  };
  const std::string fits = repeat("猫", TRAY_LABEL_MAX_CHARS - 3);  // header "name · " fits exactly
  // A cut text keeps max - 1 code points and ends in the ellipsis, which makes exactly max. The
  // prefix before the huge status takes 5, leaving max - 6; the update card's prefix takes 6,
  // leaving max - 7; the tooltip's text before the version takes 25, leaving max - 26.
  const Case cases[] = {
      {"a name that just fits", {fits, "", 0, 0, true, ""}, fits + " \u00b7 ", "",
       "Mivora 桌面宠物 \u00b7 " + fits},
      {"a huge name", {huge, "", 5, 0, true, ""}, repeat("猫", TRAY_LABEL_MAX_CHARS - 1) + "\u2026", "",
       repeat("猫", TRAY_TOOLTIP_MAX_CHARS - 1) + "\u2026"},
      {"a huge status", {"小白", huge, 0, 0, true, ""},
       "小白 \u00b7 " + repeat("猫", TRAY_LABEL_MAX_CHARS - 6) + "\u2026", "", "Mivora 桌面宠物 \u00b7 小白"},
      {"a huge version", {"", "", 0, 0, false, huge}, "还没有绑定账号",
       "● 更新到 " + repeat("猫", TRAY_LABEL_MAX_CHARS - 7) + "\u2026",
       "Mivora 桌面宠物 \u00b7 未绑定 \u00b7 有新版本 " +
           repeat("猫", TRAY_TOOLTIP_MAX_CHARS - 26) + "\u2026"},
  };
  for (const auto& c : cases) {
    auto menu = build_tray_menu(c.state, NOW);
    EXPECT_EQ(menu[0].text, c.header) << c.what;
    if (!c.update_card.empty()) {
      // Row 0 is the header and row 1 a separator, which puts the update card at row 2.
      EXPECT_EQ(menu[2].text, c.update_card) << c.what;
    }
    const std::string tooltip = tray_tooltip(c.state);
    EXPECT_EQ(tooltip, c.tooltip) << c.what;
    for (const auto& entry : menu) EXPECT_LE(code_points(entry.text), TRAY_LABEL_MAX_CHARS) << c.what;
    EXPECT_LE(code_points(tooltip), TRAY_TOOLTIP_MAX_CHARS) << c.what;
  }
}

}  // namespace
}  // namespace mv
