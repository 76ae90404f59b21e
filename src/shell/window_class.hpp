#pragma once
// The class part of WM_CLASS on every window of the program. Launchers group windows with the
// desktop entry whose StartupWMClass names it; packaging/mivora-pet.desktop names it too.

namespace mv::shell {

inline constexpr char WINDOW_CLASS[] = "mivora-pet";

}  // namespace mv::shell
