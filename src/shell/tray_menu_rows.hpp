#pragma once
// Which rows of a shown tray menu stay when a new menu replaces it. Rows that stay are kept as
// they are (their text and enabled flag brought up to date): a panel keeps its place in the
// menu, and the menu exporter leaks a little of every item with a shortcut it is handed anew.
#include <cstddef>
#include <optional>
#include <vector>

#include "shell/tray.hpp"

namespace mv::shell {

struct MenuRowPlan {
  std::vector<bool> keep;                        // per shown row: it stays
  std::vector<std::optional<std::size_t>> from;  // per new row: the shown row it takes over
};

// Rows keep their order: a new row takes over the next shown item of the same id and shortcut
// (the shown rows passed over go), or a separator right where it stands; anything else is new.
MenuRowPlan plan_menu_rows(const TrayMenu& shown, const TrayMenu& wanted);

}  // namespace mv::shell
