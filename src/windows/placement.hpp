#pragma once
// Moving the pet and visitor windows and the monitor facts their pages need.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "common/result.hpp"
#include "shell/geometry.hpp"

namespace mv {

// A monitor's work area in logical pixels, with its scale factor and name.
struct WorkArea {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1;
  std::string monitor;
};

struct LogicalPoint {
  double x = 0;
  double y = 0;
};

json to_json(const WorkArea& area);
json to_json(const LogicalPoint& point);

inline constexpr std::string_view PET_LABEL = "pet";
inline constexpr std::string_view VISITOR_LABEL = "visitor";

// The label of the window when it exists, else the text the pages show for it.
Result<std::string_view> pet_window(App& app);
Result<std::string_view> visitor_window(App& app);

WorkArea work_area_of(const shell::Monitor& monitor);
// The first monitor, in list order, whose whole logical rectangle holds the point; its left and
// top edges belong to it, its right and bottom edges to the neighbour.
std::optional<shell::Monitor> monitor_at(const std::vector<shell::Monitor>& monitors, double x,
                                         double y);
// The monitor showing the largest part of a window; nothing when it is on none.
std::optional<shell::Monitor> monitor_of_window(const std::vector<shell::Monitor>& monitors,
                                                shell::PhysicalPosition position,
                                                shell::PhysicalSize size);

Result<json> pet_move(App& app, double x, double y);
Result<json> visitor_move(App& app, double x, double y);
Result<json> pet_focus(App& app);
Result<json> visitor_show(App& app, bool visible);
Result<json> pet_position(App& app);
Result<json> pet_cursor(App& app);
Result<json> pet_work_area(App& app);
// The primary monitor's work area, where the pet is sent home to.
Result<json> primary_work_area(App& app);
Result<json> monitor_area_at(App& app, double x, double y);

}  // namespace mv
