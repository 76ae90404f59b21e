/*
 * Removes unused version folders under the runtime's install lock, then, with the lock released,
 * refreshes the menu entry so that it goes through `current`; a failure in either half is logged
 * and stops nothing.
 */
#include "update/installed_copy.hpp"

#include <mutex>

#include "app/debug_log.hpp"
#include "shell/menu_entry_xdg.hpp"
#include "update/update_runtime.hpp"

namespace mv::update {

void tidy_installation(App& app) {
  auto& runtime = update_runtime();
  auto layout = runtime.layout();
  if (!layout) return;
  {
    // Waits for a running install, whose new folder `current` does not name yet and which pruning
    // would take for unused.
    std::lock_guard one_install(runtime.install);
    for (const auto& left : prune_versions(*layout, runtime.executable.parent_path()))
      (void)debug_log(app, left);
  }
  // The install script writes the entry beside the data folder: $XDG_DATA_HOME/applications.
  const auto& data = app.platform.dirs.data;
  if (data.empty()) return;
  auto refreshed = shell::refresh_menu_entry(data.parent_path(), app.context.config.app_identifier,
                                             layout->current(), layout->stable_executable());
  if (!refreshed)
    (void)debug_log(app, "cannot bring the menu entry up to date: " + refreshed.error());
}

}  // namespace mv::update
