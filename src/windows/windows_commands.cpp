/*
 * Builds the table that ties command names to the functions that move, show, drag and query the
 * pet and visitor windows and report on monitors, other windows, screen lock and idle time. Each
 * entry pairs a name with the main thread and a small lambda, which takes typed arguments out of
 * the call before passing them on with App. Hit rectangles and move plans are parsed first, and a
 * parse error becomes a rejection of that argument. The table holds no state of its own.
 */
#include "app/commands.hpp"
#include "windows/hit_rects.hpp"
#include "windows/move_plan.hpp"
#include "windows/placement.hpp"
#include "windows/window_stack.hpp"

namespace mv {

namespace {

// Control must not come back from reject: the last line dereferences rects without testing it
// again.
std::vector<HitRect> rects_argument(const Args& a, std::string_view command) {
  const json& value = a.raw("rects");
  // Null gets its own message naming the command, so read_hit_rects is never given a null to
  // parse.
  if (value.is_null())
    a.reject("rects", "command " + std::string(command) + " missing required key rects");
  auto rects = read_hit_rects(value);
  if (!rects) a.reject("rects", rects.error());
  // Dereferencing the named result gives an lvalue, so without the move the whole vector would be
  // copied.
  return std::move(*rects);
}

}  // namespace

std::vector<CommandSpec> windows_commands() {
  constexpr Runs main = Runs::main_thread;
  return {
      {"pet_move", main,
       [](App& app, const Args& a) -> Result<json> {
         // Reading into locals fixes the order: a bad x is reported before a bad y. As call
         // arguments their order would be unspecified.
         auto x = a.number("x");
         auto y = a.number("y");
         return pet_move(app, x, y);
       }},
      {"pet_move_plan", main,
       [](App& app, const Args& a) -> Result<json> {
         // The whole plan is read before pet_move_plan is called, so an unreadable step means no
         // step is carried out.
         auto moves = read_move_plan(a.raw("moves"));
         if (!moves) a.reject("moves", moves.error());
         return pet_move_plan(app, *moves);
       }},
      {"visitor_move", main,
       [](App& app, const Args& a) -> Result<json> {
         auto x = a.number("x");
         auto y = a.number("y");
         return visitor_move(app, x, y);
       }},
      {"pet_focus", main, [](App& app, const Args&) -> Result<json> { return pet_focus(app); }},
      {"visitor_show", main,
       [](App& app, const Args& a) -> Result<json> {
         auto visible = a.boolean("visible");
         return visitor_show(app, visible);
       }},
      {"pet_position", main, [](App& app, const Args&) -> Result<json> { return pet_position(app); }},
      {"pet_cursor", main, [](App& app, const Args&) -> Result<json> { return pet_cursor(app); }},
      {"pet_work_area", main,
       [](App& app, const Args&) -> Result<json> { return pet_work_area(app); }},
      {"primary_work_area", main,
       [](App& app, const Args&) -> Result<json> { return primary_work_area(app); }},
      {"monitor_area_at", main,
       [](App& app, const Args& a) -> Result<json> {
         auto x = a.number("x");
         auto y = a.number("y");
         return monitor_area_at(app, x, y);
       }},
      {"front_window", main, [](App& app, const Args&) -> Result<json> { return front_window(app); }},
      {"window_list", main, [](App& app, const Args&) -> Result<json> { return window_list(app); }},
      {"foreground_busy", main,
       [](App& app, const Args&) -> Result<json> { return foreground_busy(app); }},
      {"screen_locked", main,
       [](App& app, const Args&) -> Result<json> { return screen_locked(app); }},
      {"user_idle_seconds", main,
       [](App& app, const Args&) -> Result<json> { return user_idle_seconds(app); }},
      {"pet_hit_rects", main,
       [](App& app, const Args& a) -> Result<json> { return pet_hit_rects(app, rects_argument(a, "pet_hit_rects")); }},
      {"visitor_hit_rects", main,
       [](App& app, const Args& a) -> Result<json> {
         return visitor_hit_rects(app, rects_argument(a, "visitor_hit_rects"));
       }},
      {"pet_drag", main,
       [](App& app, const Args& a) -> Result<json> {
         auto active = a.boolean("active");
         return pet_drag(app, active);
       }},
  };
}

}  // namespace mv
