#include "windows/cursor_poll.hpp"

#include <pthread.h>

#include <array>
#include <chrono>
#include <thread>

#include "windows/hit_rects.hpp"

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

int poll_sleep_ms(const PollMemory& memory, bool dragging) {
  return memory.far && !dragging ? SLOW_POLL_MS : FAST_POLL_MS;
}

bool cursor_far(LogicalPoint c, std::optional<LogicalSize> window) {
  const double right = window ? window->width + FAR_MARGIN : FALLBACK_FAR_RIGHT;
  const double bottom = window ? window->height + FAR_MARGIN : FALLBACK_FAR_BOTTOM;
  return c.x < -FAR_MARGIN || c.y < -FAR_MARGIN || c.x > right || c.y > bottom;
}

namespace {

// Switches only on change; a failed switch leaves the state so the next pass tries again.
void apply(PollIo& io, PollWindow window, Applied& state, Applied wanted) {
  if (state == wanted) return;
  if (io.set_ignore_cursor_events(window, wanted == Applied::click_through)) state = wanted;
}

Applied wanted_for(PollIo& io, PollWindow window, LogicalPoint cursor) {
  return io.hits(window, cursor) ? Applied::clickable : Applied::click_through;
}

void visitor_pass(PollIo& io, PollMemory& memory) {
  if (!io.exists(PollWindow::visitor)) return;
  if (!io.visible(PollWindow::visitor)) {
    // Shown again, it gets its setting anew whatever it was before.
    memory.visitor = Applied::unknown;
    return;
  }
  auto cursor = io.cursor(PollWindow::visitor);
  if (!cursor) return;
  apply(io, PollWindow::visitor, memory.visitor, wanted_for(io, PollWindow::visitor, *cursor));
}

void pet_pass(PollIo& io, PollMemory& memory) {
  if (!io.exists(PollWindow::pet)) return;
  if (io.dragging()) {
    apply(io, PollWindow::pet, memory.pet, Applied::clickable);
    if (io.left_button_down() == false) {
      io.end_drag();
      io.emit_mouse_up();
    }
    return;
  }
  auto cursor = io.cursor(PollWindow::pet);
  if (!cursor) return;
  const bool far = cursor_far(*cursor, io.size(PollWindow::pet));
  apply(io, PollWindow::pet, memory.pet, wanted_for(io, PollWindow::pet, *cursor));
  memory.far = far;
}

constexpr std::array<std::string_view, 2> LABELS = {VISITOR_LABEL, PET_LABEL};

// The thread's reads go to the desktop's own X connection; only switches and the event cross
// to the main thread.
class AppPollIo final : public PollIo {
 public:
  explicit AppPollIo(App app) : app_(std::move(app)) {}

  bool exists(PollWindow w) override { return id(w) != 0; }
  bool visible(PollWindow w) override {
    auto viewable = app_.platform.desktop.viewable(id(w));
    return viewable && *viewable;
  }
  std::optional<LogicalPoint> cursor(PollWindow w) override {
    auto& desktop = app_.platform.desktop;
    auto pointer = desktop.pointer_over(id(w));
    // The pass asks for the size right after the cursor: the same answer carries both.
    sizes_[index(w)] = pointer ? std::optional(pointer->inner) : std::nullopt;
    if (!pointer) return std::nullopt;
    return to_logical(desktop, pointer->cursor);
  }
  std::optional<LogicalSize> size(PollWindow w) override {
    const auto& inner = sizes_[index(w)];
    const double scale = app_.platform.desktop.scale_factor();
    if (!inner || !(scale > 0)) return std::nullopt;
    return LogicalSize{inner->width / scale, inner->height / scale};
  }
  bool hits(PollWindow w, LogicalPoint p) override {
    auto& rects = w == PollWindow::pet ? app_.state->pet_rects : app_.state->visitor_rects;
    return rects.with([&](const std::vector<HitRect>& list) { return any_contains(list, p.x, p.y); });
  }
  bool dragging() override { return app_.state->pet_dragging.load(); }
  void end_drag() override { app_.state->pet_dragging.exchange(false); }
  std::optional<bool> left_button_down() override {
    auto down = app_.platform.desktop.left_button_down();
    if (!down) return std::nullopt;
    return *down;
  }
  bool set_ignore_cursor_events(PollWindow w, bool ignore) override {
    return app_.platform.windows.set_ignore_cursor_events(label(w), ignore).ok();
  }
  void emit_mouse_up() override { (void)app_.platform.windows.emit("pet-mouse-up", nullptr); }

 private:
  static std::size_t index(PollWindow w) { return static_cast<std::size_t>(w); }
  static std::string_view label(PollWindow w) { return LABELS[index(w)]; }
  // Windows live as long as the process, so a known id never changes; until the shell has
  // made the window (id 0) it is asked again.
  unsigned long id(PollWindow w) {
    auto& known = ids_[index(w)];
    if (known == 0) known = app_.platform.windows.native_id(label(w));
    return known;
  }

  App app_;
  std::array<unsigned long, 2> ids_{};
  std::array<std::optional<shell::PhysicalSize>, 2> sizes_{};
};

}  // namespace

void poll_pass(PollIo& io, PollMemory& memory) {
  visitor_pass(io, memory);
  pet_pass(io, memory);
}

void cursor_poll_loop(App app) {
  // Named so that its CPU can be told apart from the rest of the process.
  pthread_setname_np(pthread_self(), "cursor-poll");
  AppPollIo io(std::move(app));
  PollMemory memory;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_sleep_ms(memory, io.dragging())));
    poll_pass(io, memory);
  }
}

}  // namespace mv
