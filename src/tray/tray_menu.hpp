#pragma once
// The tray menu and tooltip as functions of a TrayState (and, for the menu, the clock).
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/tray.hpp"
#include "tray/tray_state.hpp"

namespace mv {

// Longest menu label and tooltip, in code points; longer ones end in "…".
inline constexpr std::size_t TRAY_LABEL_MAX_CHARS = 100;
inline constexpr std::size_t TRAY_TOOLTIP_MAX_CHARS = 200;

// Whole milliseconds since the Unix epoch from a real-time clock reading; a reading before
// the epoch counts as 0.
std::uint64_t epoch_ms_from(std::int64_t seconds, std::int64_t nanoseconds);
// The system's real-time clock through epoch_ms_from.
std::uint64_t wall_clock_ms();

// Every row in menu order; do-not-disturb runs while dnd_until > now_ms.
shell::TrayMenu build_tray_menu(const TrayState& state, std::uint64_t now_ms);
// Reads the wall clock once.
shell::TrayMenu build_tray_menu(const TrayState& state);

std::string tray_tooltip(const TrayState& state);

}  // namespace mv
