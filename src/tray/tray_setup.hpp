#pragma once
// The program's one tray icon, made once by the setup step.
#include <string_view>

#include "app/app.hpp"
#include "common/result.hpp"

namespace mv {

inline constexpr std::string_view MAIN_TRAY_ID = "main";
// Stays until the pet window sends its first record.
inline constexpr std::string_view CREATION_TOOLTIP = "Mivora 桌面宠物";

// Creates the icon `main` with the menu of an empty TrayState, the creation tooltip and the
// picture without badge; menu choices go to handle_menu_event. A failure must end the process.
Status create_main_tray(App& app);

}  // namespace mv
