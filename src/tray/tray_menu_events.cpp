#include "tray/tray_menu_events.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "app/named_windows.hpp"

namespace mv {
namespace {

// Choices the pet window carries out itself.
constexpr std::array<std::string_view, 6> FORWARDED_IDS{"notices",     "dnd-1h",      "dnd-morning",
                                                        "dnd-off",     "home-screen", "update-card"};

void toggle_pet(App& app) {
  auto& windows = app.platform.windows;
  if (!windows.exists("pet")) return;
  auto visible = windows.is_visible("pet");
  // When visibility cannot be read, hiding is the safe guess: a stray pet is the bigger nuisance.
  if (!visible || *visible) {
    (void)windows.hide("pet");
  } else {
    (void)windows.show("pet");  // the shell shows the pet window without taking the focus
  }
}

}  // namespace

void handle_menu_event(App& app, std::string_view id) {
  if (id == "bind" || id == "settings") {
    (void)show_named_window(app, id);
  } else if (id == "update") {
    (void)show_named_window(app, "settings");
    (void)app.platform.windows.emit("check-update", nullptr);
  } else if (id == "toggle-pet") {
    toggle_pet(app);
  } else if (id == "quit") {
    app.platform.main.exit(0);
  } else {
    for (auto forwarded : FORWARDED_IDS)
      if (id == forwarded) (void)app.platform.windows.emit("tray", std::string(id));
  }
}

}  // namespace mv
