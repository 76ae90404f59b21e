/*
 * Checks a list of timed moves in full, and posts one delayed task per move to the main loop. The
 * tasks depend on the counter pet_moves: each plan raises it and its tasks keep the number they
 * started with. Raising it again, as pet_move also does, turns the tasks still waiting into
 * no-ops.
 */
#include "windows/move_plan.hpp"

#include <cmath>
#include <string>

#include "windows/placement.hpp"

namespace mv {

namespace {

Result<PlannedMove> read_move(const json& v) {
  if (!v.is_array() || v.size() != 3) return fail("each move must be [delay ms, x, y]");
  // Must come before the range check: a NaN would pass both of its comparisons and end up in
  // lround.
  for (const auto& n : v)
    if (!n.is_number() || !std::isfinite(n.get<double>()))
      return fail("each move must be [delay ms, x, y] of finite numbers");
  PlannedMove move{v[0].get<double>(), v[1].get<double>(), v[2].get<double>()};
  if (move.delay_ms < 0 || move.delay_ms > MAX_PLAN_DELAY_MS)
    return fail("a move's delay must lie between 0 and " +
                std::to_string(int(MAX_PLAN_DELAY_MS)) + " ms");
  return move;
}

}  // namespace

Result<std::vector<PlannedMove>> read_move_plan(const json& value) {
  if (!value.is_array()) return fail("invalid type: " + json_type_name(value) + ", expected a sequence");
  if (value.size() > MAX_PLANNED_MOVES)
    return fail("at most " + std::to_string(MAX_PLANNED_MOVES) + " moves in a plan");
  std::vector<PlannedMove> moves;
  for (const auto& v : value) {
    auto move = read_move(v);
    if (!move) return fail(move.error());
    moves.push_back(*move);
  }
  return moves;
}

Result<json> pet_move_plan(App& app, const std::vector<PlannedMove>& moves) {
  auto window = pet_window(app);
  if (!window) return fail(window.error());
  // Raised only after the window was found, so a plan refused for a missing window leaves an
  // earlier one running.
  const unsigned plan = ++app.state->pet_moves;
  for (const auto& move : moves) {
    const auto delay = unsigned(std::lround(move.delay_ms));
    app.platform.main.post_after(delay, [app, plan, move] {
      // A move or plan that came later has taken the window over.
      if (app.state->pet_moves != plan) return;
      (void)app.platform.windows.set_position(PET_LABEL, move.x, move.y);
    });
  }
  return json(nullptr);
}

}  // namespace mv
