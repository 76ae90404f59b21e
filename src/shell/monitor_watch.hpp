#pragma once
// Which monitor a toplevel lies on, as far as a move alone can change it. The web engine checks
// the monitor of its window at every configure event with two X round trips; a window that moves
// within one monitor needs no such check, so the shell lets the engine look only when the answer
// may differ from what it saw last.
#include <optional>
#include <vector>

namespace mv::shell {

struct LogicalRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The index of the monitor that holds the whole window, or nothing when it straddles monitors
// or lies partly off every one (then only the engine's own overlap rule can tell).
std::optional<int> monitor_holding(const std::vector<LogicalRect>& monitors, LogicalRect window);

class MonitorWatch {
 public:
  // Whether the engine must look at this configure event; remembers what the engine then sees.
  bool engine_must_look(const std::vector<LogicalRect>& monitors, LogicalRect window);
  // A changed monitor layout makes every earlier answer unknown.
  void forget() { seen_.reset(); }

 private:
  std::optional<int> seen_;  // the monitor the engine found last, when it is known
};

}  // namespace mv::shell
