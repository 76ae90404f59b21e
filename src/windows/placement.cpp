/*
 * Carries out the pages' commands on the pet and visitor windows and answers their questions about
 * monitors. A command on a window first resolves it to a label, and a missing window ends the
 * command with a text for the page. The shell reports window and monitor geometry in physical
 * pixels while the pages work in logical ones, so values are divided by a scale factor on the way
 * out. A monitor is picked by point in logical pixels, but by window overlap in physical ones.
 */
#include "windows/placement.hpp"

#include <algorithm>

#include "windows/cursor_poll.hpp"

namespace mv {


json to_json(const WorkArea& area) {
  return {{"x", area.x},           {"y", area.y},         {"width", area.width},
          {"height", area.height}, {"scale", area.scale}, {"monitor", area.monitor}};
}

json to_json(const LogicalPoint& point) { return {{"x", point.x}, {"y", point.y}}; }

namespace {

Result<std::string_view> window_named(App& app, std::string_view label, const char* missing) {
  if (!app.platform.windows.exists(label)) return fail(missing);
  return label;
}

Result<json> done_or_text(const Status& status) {
  if (!status) return fail(status.error());
  return json(nullptr);
}

// Takes the lookup's result instead of a label, so that both move commands share the handling of a
// missing window.
Result<json> move_window(App& app, const Result<std::string_view>& window, double x, double y) {
  if (!window) return fail(window.error());
  // Logical pixels as they come; the shell keeps them to a range X can carry.
  return done_or_text(app.platform.windows.set_position(*window, x, y));
}

// Pixels both rectangles cover.
double overlap(int a0, unsigned a_len, int b0, unsigned b_len) {
  // Covers one axis; the caller multiplies two of these into an area. The sums are done in double
  // because adding an unsigned length to a negative int would wrap. A span of 50 from 100 and one
  // of 100 from 120 share 150 - 120 = 30; spans that lie apart give a negative difference, cut to
  // 0.
  double lo = std::max<double>(a0, b0);
  double hi = std::min<double>(double(a0) + a_len, double(b0) + b_len);
  return std::max(0.0, hi - lo);
}

}  // namespace

Result<std::string_view> pet_window(App& app) { return window_named(app, PET_LABEL, "宠物窗口不存在"); }

Result<std::string_view> visitor_window(App& app) {
  return window_named(app, VISITOR_LABEL, "来访窗口不存在");
}

// Divides by the monitor's own scale, so a work area 3840 wide at scale 2 becomes 1920. A monitor
// without a name gets an empty text, not an error.
WorkArea work_area_of(const shell::Monitor& m) {
  const double s = m.scale;
  return WorkArea{m.work_position.x / s, m.work_position.y / s, m.work_size.width / s,
                  m.work_size.height / s, s, m.name.value_or("")};
}

std::optional<shell::Monitor> monitor_at(const std::vector<shell::Monitor>& monitors, double x,
                                         double y) {
  for (const auto& m : monitors) {
    const double s = m.scale;
    const double left = m.position.x / s, top = m.position.y / s;
    const double right = left + m.size.width / s, bottom = top + m.size.height / s;
    // With one monitor spanning 0 to 1920 and the next starting at 1920, x = 1920 fails the first
    // test for `right` and matches the second monitor.
    if (left <= x && x < right && top <= y && y < bottom) return m;
  }
  return std::nullopt;
}

std::optional<shell::Monitor> monitor_of_window(const std::vector<shell::Monitor>& monitors,
                                                shell::PhysicalPosition position,
                                                shell::PhysicalSize size) {
  // A window of no size still sits somewhere: measure it as one pixel.
  const unsigned w = std::max(size.width, 1u), h = std::max(size.height, 1u);
  const shell::Monitor* best = nullptr;
  double best_area = 0;
  for (const auto& m : monitors) {
    double area = overlap(position.x, w, m.position.x, m.size.width) *
                  overlap(position.y, h, m.position.y, m.size.height);
    // Strictly greater, so an overlap of 0 never wins and a window off every monitor yields
    // nothing. On a tie the monitor earlier in the list stays.
    if (area > best_area) best = &m, best_area = area;
  }
  if (!best) return std::nullopt;
  return *best;
}

Result<json> pet_move(App& app, double x, double y) {
  // Makes the waiting tasks of a move plan give up, since they compare their number with this
  // counter. It is raised before the window lookup, so even a move that fails ends the plan.
  ++app.state->pet_moves;
  return move_window(app, pet_window(app), x, y);
}

Result<json> visitor_move(App& app, double x, double y) {
  return move_window(app, visitor_window(app), x, y);
}

Result<json> pet_focus(App& app) {
  auto window = pet_window(app);
  if (!window) return fail(window.error());
  // A window that stays unfocusable still gets asked: the focus call reports the failure.
  (void)app.platform.windows.set_focusable(*window, true);
  return done_or_text(app.platform.windows.focus(*window));
}

Result<json> visitor_show(App& app, bool visible) {
  auto window = visitor_window(app);
  if (!window) return fail(window.error());
  auto& windows = app.platform.windows;
  if (!visible) return done_or_text(windows.hide(*window));
  // A failed show ends the command here. Failures of the settings below are dropped, as the window
  // is already shown by then.
  if (auto shown = windows.show(*window); !shown) return fail(shown.error());
  // The window manager rebuilds the frame on every show and forgets these.
  (void)windows.set_always_on_top(*window, true);
  (void)windows.set_visible_on_all_workspaces(*window, true);
  (void)windows.set_input_area(*window, shell::InputArea::input_rects);
  return json(nullptr);
}

Result<json> pet_position(App& app) {
  auto window = pet_window(app);
  if (!window) return fail(window.error());
  auto scale = app.platform.windows.scale_factor(*window);
  if (!scale) return fail(scale.error());
  auto position = app.platform.windows.outer_position(*window);
  if (!position) return fail(position.error());
  // Gives the unit that pet_move takes: at scale 2 a window at physical x 300 is reported at 150.
  return to_json(LogicalPoint{position->x / *scale, position->y / *scale});
}

Result<json> pet_cursor(App& app) {
  auto window = pet_window(app);
  if (!window) return fail(window.error());
  auto point = relative_cursor(app.platform.desktop, app.platform.windows.native_id(*window));
  // relative_cursor returns nothing both for a failed pointer read and for a scale factor that is
  // not above zero, so one text covers both.
  if (!point) return fail("取不到光标位置");
  return to_json(*point);
}

Result<json> pet_work_area(App& app) {
  auto window = pet_window(app);
  if (!window) return fail(window.error());
  auto& windows = app.platform.windows;
  auto& desktop = app.platform.desktop;
  auto position = windows.outer_position(*window);
  if (!position) return fail(position.error());
  auto size = windows.inner_size(*window);
  if (!size) return fail(size.error());
  auto monitors = desktop.monitors();
  if (!monitors) return fail(monitors.error());
  auto current = monitor_of_window(*monitors, *position, *size);
  // Asked even when the current monitor is known, so a broken query never goes unnoticed.
  auto primary = desktop.primary_monitor();
  if (!primary) return fail(primary.error());
  // The primary monitor stands in only when the window overlaps none.
  if (current) return to_json(work_area_of(*current));
  if (*primary) return to_json(work_area_of(**primary));
  return fail("找不到显示器");
}

Result<json> primary_work_area(App& app) {
  auto primary = app.platform.desktop.primary_monitor();
  if (!primary) return fail(primary.error());
  // The query can succeed and still name no primary monitor, hence a second test.
  if (!*primary) return fail("找不到显示器");
  return to_json(work_area_of(**primary));
}

Result<json> monitor_area_at(App& app, double x, double y) {
  auto monitors = app.platform.desktop.monitors();
  // A failed query answers null, just like a point outside every monitor, so the page cannot tell
  // the two apart.
  if (!monitors) return json(nullptr);
  auto monitor = monitor_at(*monitors, x, y);
  if (!monitor) return json(nullptr);
  return to_json(work_area_of(*monitor));
}

}  // namespace mv
