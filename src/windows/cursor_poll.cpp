#include "windows/cursor_poll.hpp"

#include <pthread.h>

#include <chrono>
#include <thread>

namespace mv {

namespace {

// X11 gives every monitor the toolkit's one scale factor, so the primary monitor's factor that
// the cursor is divided by is the window's, and the difference can be divided once.
std::optional<LogicalPoint> to_logical(shell::Desktop& desktop, shell::PhysicalPosition p) {
  const double scale = desktop.scale_factor();
  if (!(scale > 0)) return std::nullopt;
  return LogicalPoint{p.x / scale, p.y / scale};
}

}  // namespace

std::optional<LogicalPoint> relative_cursor(shell::Desktop& desktop, unsigned long window_id) {
  auto pointer = desktop.pointer_over(window_id);
  if (!pointer) return std::nullopt;
  return to_logical(desktop, pointer->cursor);
}

int poll_sleep_ms(bool dragging) { return dragging ? FAST_POLL_MS : SLOW_POLL_MS; }

namespace {

// Switches only on change; a failed switch leaves the state so the next pass tries again.
void apply(PollIo& io, Applied& state, Applied wanted) {
  if (state == wanted) return;
  const auto area =
      wanted == Applied::whole_window ? shell::InputArea::whole_window : shell::InputArea::input_rects;
  if (io.set_input_area(area)) state = wanted;
}

// The thread's reads go to the desktop's own X connection; only switches and the event cross
// to the main thread.
class AppPollIo final : public PollIo {
 public:
  explicit AppPollIo(App app) : app_(std::move(app)) {}

  bool pet_exists() override { return id() != 0; }
  bool dragging() override { return app_.state->pet_dragging.load(); }
  void end_drag() override { app_.state->pet_dragging.exchange(false); }
  std::optional<bool> left_button_down() override {
    auto down = app_.platform.desktop.left_button_down();
    if (!down) return std::nullopt;
    return *down;
  }
  bool set_input_area(shell::InputArea area) override {
    return app_.platform.windows.set_input_area(PET_LABEL, area).ok();
  }
  void emit_mouse_up() override { (void)app_.platform.windows.emit("pet-mouse-up", nullptr); }

 private:
  // The window lives as long as the process, so a known id never changes; until the shell has
  // made the window (id 0) it is asked again.
  unsigned long id() {
    if (id_ == 0) id_ = app_.platform.windows.native_id(PET_LABEL);
    return id_;
  }

  App app_;
  unsigned long id_ = 0;
};

}  // namespace

void poll_pass(PollIo& io, PollMemory& memory) {
  if (!io.pet_exists()) return;
  if (io.dragging()) {
    // The page moves the window under the cursor: no click of the drag may fall through.
    apply(io, memory.pet, Applied::whole_window);
    if (io.left_button_down() == false) {
      io.end_drag();
      io.emit_mouse_up();
    }
    return;
  }
  apply(io, memory.pet, Applied::hit_rects);
}

void cursor_poll_loop(App app) {
  // Named so that its CPU can be told apart from the rest of the process.
  pthread_setname_np(pthread_self(), "cursor-poll");
  AppPollIo io(std::move(app));
  PollMemory memory;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_sleep_ms(io.dragging())));
    poll_pass(io, memory);
  }
}

}  // namespace mv
