#pragma once
// The desktop as an X11 server and its window manager describe it, read over a connection of
// our own so that any thread may ask without touching the toolkit's.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "shell/desktop.hpp"
#include "shell/x11_window_stack.hpp"

namespace mv::shell {

class X11Desktop final : public Desktop {
 public:
  // display_name "" means $DISPLAY.
  static Result<std::unique_ptr<X11Desktop>> open(const std::string& display_name, double scale);
  ~X11Desktop() override;

  // The toolkit's scale factor changed (it is read and kept by the main thread).
  void set_scale(double scale);

  Result<std::vector<Monitor>> monitors() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  double scale_factor() override { return scale_.load(); }
  Result<bool> left_button_down() override;
  Result<bool> viewable(unsigned long window_id) override;
  Result<WindowPointer> pointer_over(unsigned long window_id) override;
  std::optional<std::uint32_t> current_desktop() override;
  void visit_stack(const std::function<bool(const StackWindow&)>& visit) override;
  bool screen_locked() override;
  Result<double> idle_seconds() override;
  void on_stack_change(std::function<void()> listener) override;

  // The stack's own connection, whose events a main loop should take as they come.
  X11WindowStack& window_stack() { return *stack_; }

  struct Connection;

 private:
  X11Desktop(std::unique_ptr<Connection> connection, std::unique_ptr<X11WindowStack> stack,
             double scale);

  std::unique_ptr<Connection> x_;
  std::unique_ptr<X11WindowStack> stack_;
  std::mutex mutex_;  // one request sequence at a time on the connection
  std::atomic<double> scale_;
};

// The program's desktop: on the toolkit's display, following the toolkit's scale factor.
// Called once on the main thread after the window shell has opened the display; a failure
// text when the display is not X11 or its second connection cannot be opened.
Result<std::unique_ptr<Desktop>> make_x11_desktop();

}  // namespace mv::shell
