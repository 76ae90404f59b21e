#pragma once
// In-memory desktop: answers from fields the test sets; a field holding a failure text makes
// that query fail with it.
#include <map>
#include <string>
#include <vector>

#include "shell/desktop.hpp"

namespace mv::test {

// One of our windows as the fake desktop keeps it.
struct FakePlacement {
  bool viewable = false;
  shell::PhysicalPosition outer;  // top-left corner of its frame
  shell::PhysicalSize inner;
};

class FakeDesktop : public shell::Desktop {
 public:
  std::vector<shell::Monitor> monitor_list;
  std::optional<std::size_t> primary_index = 0;  // into monitor_list
  double scale = 1.0;
  shell::PhysicalPosition cursor{0, 0};
  bool left_down = false;
  std::map<unsigned long, FakePlacement> placements;
  std::optional<std::uint32_t> desktop_now = 0;
  std::vector<shell::StackWindow> stack;  // top first
  bool locked = false;
  double idle = 0;
  // Queries that fail: "monitors", "primary", "cursor", "button", "placement", "idle".
  std::map<std::string, std::string, std::less<>> failing;
  int stack_reads = 0;  // windows handed to visitors, to check early stops
  std::function<void()> stack_listener;
  std::function<void()> on_visit;  // runs as each visit starts, as a change noticed by the read

  Result<std::vector<shell::Monitor>> monitors() override {
    if (auto f = failure("monitors")) return *f;
    return monitor_list;
  }
  Result<std::optional<shell::Monitor>> primary_monitor() override {
    if (auto f = failure("primary")) return *f;
    if (!primary_index || *primary_index >= monitor_list.size())
      return std::optional<shell::Monitor>{};
    return std::optional<shell::Monitor>{monitor_list[*primary_index]};
  }
  double scale_factor() override { return scale; }
  Result<bool> left_button_down() override {
    if (auto f = failure("button")) return *f;
    return left_down;
  }
  Result<bool> viewable(unsigned long id) override {
    auto found = placement(id);
    if (!found) return fail(found.error());
    return found->viewable;
  }
  Result<shell::WindowPointer> pointer_over(unsigned long id) override {
    if (auto f = failure("cursor")) return *f;
    auto found = placement(id);
    if (!found) return fail(found.error());
    return shell::WindowPointer{found->viewable,
                                {cursor.x - found->outer.x, cursor.y - found->outer.y},
                                found->inner};
  }
  std::optional<std::uint32_t> current_desktop() override { return desktop_now; }
  void visit_stack(const std::function<bool(const shell::StackWindow&)>& visit) override {
    if (on_visit) on_visit();
    for (const auto& w : stack) {
      ++stack_reads;
      if (!visit(w)) return;
    }
  }
  void on_stack_change(std::function<void()> listener) override {
    stack_listener = std::move(listener);
  }
  // What the real desktop does when a window changes.
  void change_stack() {
    if (stack_listener) stack_listener();
  }
  bool screen_locked() override { return locked; }
  Result<double> idle_seconds() override {
    if (auto f = failure("idle")) return *f;
    return idle;
  }

 private:
  Result<FakePlacement> placement(unsigned long id) const {
    if (auto f = failure("placement")) return *f;
    auto it = placements.find(id);
    if (it == placements.end()) return fail("no such window");
    return it->second;
  }
  std::optional<Failure> failure(std::string_view what) const {
    auto it = failing.find(what);
    if (it == failing.end()) return std::nullopt;
    return fail(it->second);
  }
};

}  // namespace mv::test
