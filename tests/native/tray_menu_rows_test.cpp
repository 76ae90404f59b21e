// Which rows of the shown tray menu a new menu keeps: the rows that stay must not be made anew.
#include "shell/tray_menu_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tray/tray_menu.hpp"

namespace mv {
namespace {

using shell::TrayMenu;
using shell::TrayMenuEntry;

constexpr std::uint64_t NOW = 1700000000000;

// The new menu with each row named by what it takes over: "id" for a kept item, "---" for a
// kept separator, "new id" / "new ---" for a row made anew.
std::vector<std::string> plan_text(const TrayMenu& shown, const TrayMenu& wanted) {
  const auto plan = shell::plan_menu_rows(shown, wanted);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const bool separator = wanted[i].kind == TrayMenuEntry::Kind::separator;
    std::string name = separator ? "---" : wanted[i].id;
    if (plan.from[i]) {
      const TrayMenuEntry& kept = shown[*plan.from[i]];
      EXPECT_EQ(kept.kind, wanted[i].kind);
      EXPECT_EQ(kept.id, wanted[i].id);
      EXPECT_EQ(kept.accelerator, wanted[i].accelerator);
    }
    out.push_back(plan.from[i] ? name : "new " + name);
  }
  // Every shown row is either kept exactly once, in order, or goes.
  std::size_t kept = 0, last = 0;
  for (const auto& from : plan.from) {
    if (!from) continue;
    EXPECT_TRUE(plan.keep[*from]);
    if (kept++) {
      EXPECT_GT(*from, last);
    }
    last = *from;
  }
  EXPECT_EQ(kept, static_cast<std::size_t>(std::count(plan.keep.begin(), plan.keep.end(), true)));
  return out;
}

TEST(TrayMenuRows, TheRowsOfEveryRecordStayAcrossUpdates) {
  const TrayState unbound{};
  const TrayState bound_with_all{"小白", "在散步", 3, NOW + 60000, true, "9.9.9"};
  const TrayState bound_quiet{"小白", "在睡觉", 0, 0, true, ""};
  const auto a = build_tray_menu(unbound, NOW), b = build_tray_menu(bound_with_all, NOW),
             c = build_tray_menu(bound_quiet, NOW);

  EXPECT_EQ(plan_text(a, a), (std::vector<std::string>{"header", "---", "bind", "toggle-pet",
                                                       "dnd-1h", "dnd-morning", "home-screen",
                                                       "---", "settings", "update", "---", "quit"}))
      << "the same record again keeps every row";
  EXPECT_EQ(plan_text(a, b),
            (std::vector<std::string>{"header", "---", "new update-card", "new ---", "new notices",
                                      "new ---", "toggle-pet", "new dnd-off", "home-screen", "---",
                                      "settings", "update", "---", "quit"}));
  EXPECT_EQ(plan_text(b, c), (std::vector<std::string>{"header", "---", "toggle-pet", "new dnd-1h",
                                                       "new dnd-morning", "home-screen", "---",
                                                       "settings", "update", "---", "quit"}));
  EXPECT_EQ(plan_text(c, a).size(), a.size());
  EXPECT_EQ(plan_text({}, a).front(), "new header") << "nothing shown yet: every row is new";
}

TEST(TrayMenuRows, AnItemIsKeptOnlyWithItsIdAndShortcut) {
  const TrayMenu shown = {TrayMenuEntry::item("quit", "退出", true, "CmdOrCtrl+Q"),
                          TrayMenuEntry::item("other", "x")};
  // A changed text or enabled flag is brought up to date in place; a changed shortcut is not.
  EXPECT_EQ(plan_text(shown, {TrayMenuEntry::item("quit", "Quit", false, "CmdOrCtrl+Q")}),
            std::vector<std::string>{"quit"});
  EXPECT_EQ(plan_text(shown, {TrayMenuEntry::item("quit", "退出", true, "CmdOrCtrl+W")}),
            std::vector<std::string>{"new quit"});
  EXPECT_EQ(plan_text(shown, {TrayMenuEntry::separator(), TrayMenuEntry::item("other", "x")}),
            (std::vector<std::string>{"new ---", "other"}))
      << "a separator is not looked for further on";
  EXPECT_EQ(plan_text(shown, {TrayMenuEntry::item("other", "x"),
                              TrayMenuEntry::item("quit", "退出", true, "CmdOrCtrl+Q")}),
            (std::vector<std::string>{"other", "new quit"}))
      << "rows keep their order: one that moved up is made anew";
  const auto plan = shell::plan_menu_rows(shown, {});
  EXPECT_EQ(plan.keep, (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace mv
