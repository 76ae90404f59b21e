#include "shell/monitor_watch.hpp"

namespace mv::shell {

std::optional<int> monitor_holding(const std::vector<LogicalRect>& monitors, LogicalRect window) {
  for (int i = 0; i < static_cast<int>(monitors.size()); ++i) {
    const LogicalRect& m = monitors[i];
    if (window.x >= m.x && window.y >= m.y && window.x + window.width <= m.x + m.width &&
        window.y + window.height <= m.y + m.height)
      return i;
  }
  return std::nullopt;
}

bool MonitorWatch::engine_must_look(const std::vector<LogicalRect>& monitors,
                                    LogicalRect window) {
  const auto holding = monitor_holding(monitors, window);
  if (holding && holding == seen_) return false;
  // A window wholly on one monitor has that monitor as its largest overlap, which is the
  // engine's answer; a straddling one stays unknown and is looked at again next time.
  seen_ = holding;
  return true;
}

}  // namespace mv::shell
