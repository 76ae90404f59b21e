/*
 * Turns a TrayState into the rows of the tray menu and the text of the tooltip. Nothing is kept
 * between calls: the same record and time give the same menu. The one-argument build_tray_menu
 * takes the time from wall_clock_ms and hands over to the two-argument one, which picks the
 * do-not-disturb rows by it. Rows carry fixed ids that handle_menu_event compares as strings, so
 * both sides must change together.
 */
#include "tray/tray_menu.hpp"

#include <ctime>

#include "common/text.hpp"

namespace mv {
namespace {

using shell::TrayMenuEntry;

constexpr const char* SEPARATOR_DOT = " \u00b7 ";

// Texts from the pages may be any length; a huge one would hold up the main thread and the
// desktop's tray on the session bus. Cut by code points, with "…" to show the cut.
std::string fit(std::string text, std::size_t max_chars) {
  std::string head = cut_code_points(text, max_chars);
  if (head.size() == text.size()) return text;
  // One place goes to the ellipsis, so the limit still holds: 101 code points with a limit of 100
  // become 99 plus "…". The limit must be at least 1, or the subtraction wraps.
  return cut_code_points(head, max_chars - 1) + "\u2026";
}

}  // namespace

std::uint64_t epoch_ms_from(std::int64_t seconds, std::int64_t nanoseconds) {
  // Must come before the casts, which would turn -1 into a huge unsigned number. Nanoseconds round
  // down: 1 s and 1999999 ns give 1001.
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * 1000 + static_cast<std::uint64_t>(nanoseconds) / 1000000;
}

std::uint64_t wall_clock_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return epoch_ms_from(now.tv_sec, now.tv_nsec);
}

shell::TrayMenu build_tray_menu(const TrayState& state, std::uint64_t now_ms) {
  // Strictly later: at the very millisecond of dnd_until the two starting rows are back, and 0
  // never counts as running.
  const bool dnd_running = state.dnd_until > now_ms;
  const bool show_notices = state.bound && state.unread > 0;
  shell::TrayMenu menu;

  std::string header = "还没有绑定账号";
  if (state.bound) header = (state.name.empty() ? "还没有电子宠物" : state.name) + SEPARATOR_DOT + state.status;
  menu.push_back(TrayMenuEntry::item("header", fit(std::move(header), TRAY_LABEL_MAX_CHARS), false));
  menu.push_back(TrayMenuEntry::separator());

  if (!state.update.empty()) {
    menu.push_back(
        TrayMenuEntry::item("update-card", fit("● 更新到 " + state.update + "…", TRAY_LABEL_MAX_CHARS)));
    menu.push_back(TrayMenuEntry::separator());
  }
  if (!state.bound) menu.push_back(TrayMenuEntry::item("bind", "扫码绑定…"));
  if (show_notices) {
    menu.push_back(TrayMenuEntry::item("notices", std::to_string(state.unread) + " 条未读提醒"));
    menu.push_back(TrayMenuEntry::separator());
  }

  menu.push_back(TrayMenuEntry::item("toggle-pet", "隐藏／显示宠物", true, "CmdOrCtrl+Alt+P"));
  if (dnd_running) {
    menu.push_back(TrayMenuEntry::item("dnd-off", "结束勿扰"));
  } else {
    menu.push_back(TrayMenuEntry::item("dnd-1h", "勿扰 1 小时"));
    menu.push_back(TrayMenuEntry::item("dnd-morning", "勿扰到明早 8 点"));
  }
  menu.push_back(TrayMenuEntry::item("home-screen", "让它回到主屏幕"));
  menu.push_back(TrayMenuEntry::separator());
  menu.push_back(TrayMenuEntry::item("settings", "设置…", true, "CmdOrCtrl+,"));
  // Unlike `update-card`, which is emitted as a `tray` event, this id opens the settings window
  // and emits `check-update`.
  menu.push_back(TrayMenuEntry::item("update", "检查更新"));
  menu.push_back(TrayMenuEntry::separator());
  menu.push_back(TrayMenuEntry::item("quit", "退出桌面宠物", true, "CmdOrCtrl+Q"));
  return menu;
}

shell::TrayMenu build_tray_menu(const TrayState& state) { return build_tray_menu(state, wall_clock_ms()); }

std::string tray_tooltip(const TrayState& state) {
  std::string tooltip;
  if (!state.bound) {
    tooltip = std::string("Mivora 桌面宠物") + SEPARATOR_DOT + "未绑定";
  } else if (state.unread == 0) {
    tooltip = std::string("Mivora 桌面宠物") + SEPARATOR_DOT + state.name;
  } else {
    tooltip = state.name + SEPARATOR_DOT + std::to_string(state.unread) + " 条未读提醒";
  }
  if (!state.update.empty()) tooltip += SEPARATOR_DOT + std::string("有新版本 ") + state.update;
  return fit(std::move(tooltip), TRAY_TOOLTIP_MAX_CHARS);
}

}  // namespace mv
