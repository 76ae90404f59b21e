/*
 * Registers the main-thread command that parses a tray state and derives the existing tray's menu,
 * tooltip and picture from it.
 */
#include "tray/tray_commands.hpp"

#include "app/commands.hpp"
#include "tray/tray_menu.hpp"
#include "tray/tray_picture.hpp"
#include "tray/tray_setup.hpp"

namespace mv {

Result<json> tray_update(App& app, const TrayState& info) {
  auto& tray = app.platform.tray;
  // Having no tray counts as success, and nothing is built.
  if (!tray.exists(MAIN_TRAY_ID)) return json(nullptr);
  // The first failure ends the update and undoes nothing: if the picture fails, the new menu and
  // tooltip stay.
  if (auto set = tray.set_menu(MAIN_TRAY_ID, build_tray_menu(info)); !set) return fail(set.error());
  if (auto set = tray.set_tooltip(MAIN_TRAY_ID, tray_tooltip(info)); !set) return fail(set.error());
  auto picture = tray_icon_image(!info.update.empty());
  if (!picture) return fail(picture.error());
  if (auto set = tray.set_picture(MAIN_TRAY_ID, *picture); !set) return fail(set.error());
  return json(nullptr);
}

std::vector<CommandSpec> tray_commands() {
  return {
      {"tray_update", Runs::main_thread,
       [](App& app, const Args& a) -> Result<json> {
         auto info = read_tray_state(a.raw("info"));
         if (!info) a.reject("info", info.error());
         return tray_update(app, *info);
       }},
  };
}

}  // namespace mv
