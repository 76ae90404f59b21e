#pragma once
// The auto-update thread: first check a minute after start, then every six hours; installs in
// the background when automatic updating is on, never restarts the program.
#include <chrono>

#include "app/app.hpp"

namespace mv::update {

inline constexpr long UPDATE_FIRST_CHECK_DELAY_S = 60;
inline constexpr long UPDATE_CHECK_PERIOD_S = 21600;

// One check and, for an offer, the background install or the offer's event.
void auto_update_cycle(App& app);

// The thread's body; never returns.
void auto_update_loop(App app);

// Sleeps on the boot-time clock, so time the computer spent suspended counts.
void sleep_counting_suspend(std::chrono::seconds duration);

}  // namespace mv::update
