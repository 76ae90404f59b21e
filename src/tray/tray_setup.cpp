/*
 * Registers the tray icon and routes its menu choices to handle_menu_event through a handler that
 * holds its own App copy.
 */
#include "tray/tray_setup.hpp"

#include "tray/tray_menu.hpp"
#include "tray/tray_menu_events.hpp"
#include "tray/tray_picture.hpp"

namespace mv {

Status create_main_tray(App& app) {
  // Decoded first, so a bad picture fails before any icon is created.
  auto picture = tray_icon_image(false);
  if (!picture) return fail(picture.error());
  return app.platform.tray.create({
      .id = std::string(MAIN_TRAY_ID),
      .menu = build_tray_menu(TrayState{}),
      .tooltip = std::string(CREATION_TOOLTIP),
      .picture = std::move(*picture),
      .on_menu = [app](const std::string& id) mutable { handle_menu_event(app, id); },
  });
}

}  // namespace mv
