#pragma once
// WM_CLASS on every window of the program. Launchers group windows with the desktop entry whose
// StartupWMClass names the class; packaging/mivora-pet.desktop names it too.

namespace mv::shell {

// The instance part; the toolkit makes the class from it by capitalising its first letter.
inline constexpr char WINDOW_INSTANCE[] = "mivora-pet";
inline constexpr char WINDOW_CLASS[] = "Mivora-pet";

}  // namespace mv::shell
