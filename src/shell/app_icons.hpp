#pragma once
// The program's own icons (PNG files of 32, 128 and 256 pixels), carried inside the program.
#include <cstdint>
#include <span>

namespace mv::shell {

std::span<const std::span<const std::uint8_t>> app_icon_pngs();

// Makes them the icons of every window the toolkit creates from now on, so no window shows
// the toolkit's generic one. Main thread, after the display is open.
void set_default_window_icons();

}  // namespace mv::shell
