#pragma once
// What each tray menu choice does: act natively, or hand the choice to the pet window.
#include <string_view>

#include "app/app.hpp"

namespace mv {

// Runs on the main thread; every failure is ignored (there is nobody to tell).
void handle_menu_event(App& app, std::string_view id);

}  // namespace mv
