#include "shell/tray_menu_rows.hpp"

namespace mv::shell {

namespace {

bool same_item(const TrayMenuEntry& a, const TrayMenuEntry& b) {
  return a.kind == TrayMenuEntry::Kind::item && b.kind == TrayMenuEntry::Kind::item &&
         a.id == b.id && a.accelerator == b.accelerator;
}

}  // namespace

MenuRowPlan plan_menu_rows(const TrayMenu& shown, const TrayMenu& wanted) {
  MenuRowPlan plan{std::vector<bool>(shown.size(), false), {}};
  std::size_t next = 0;  // the first shown row not yet passed
  for (const auto& row : wanted) {
    std::optional<std::size_t> taken;
    if (row.kind == TrayMenuEntry::Kind::separator) {
      // Looking further for a separator would pass over items that may still be wanted.
      if (next < shown.size() && shown[next].kind == TrayMenuEntry::Kind::separator) taken = next;
    } else {
      for (std::size_t i = next; i < shown.size() && !taken; ++i)
        if (same_item(shown[i], row)) taken = i;
    }
    if (taken) {
      plan.keep[*taken] = true;
      next = *taken + 1;
    }
    plan.from.push_back(taken);
  }
  return plan;
}

}  // namespace mv::shell
