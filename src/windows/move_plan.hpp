#pragma once
// A walk's next moves of the pet window, sent in one call: the page works out where the window
// goes on each of its next frames, and the main loop moves it then. Every call across the bridge
// wakes both processes, so a walk sends a few plans a second instead of thirty moves.
#include <cstddef>
#include <vector>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "common/result.hpp"

namespace mv {

struct PlannedMove {
  double delay_ms = 0;  // after the plan arrives
  double x = 0;
  double y = 0;
};

// A plan holds a quarter of a second of moves, one per 33 ms at the most; these bounds are far
// beyond that and refuse only what is not a walk.
inline constexpr std::size_t MAX_PLANNED_MOVES = 64;
inline constexpr double MAX_PLAN_DELAY_MS = 1000;

// A list of [delay in ms, x, y]; the failure text says what was wrong, for the argument error.
Result<std::vector<PlannedMove>> read_move_plan(const json& value);

// Moves the pet window at each planned time, in logical pixels like pet_move. Any later move or
// plan of the pet window cancels what is left of it.
Result<json> pet_move_plan(App& app, const std::vector<PlannedMove>& moves);

}  // namespace mv
