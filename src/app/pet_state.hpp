#pragma once
// The one shared record of the process. Each list has its own lock, held for one copy, one
// replacement or one hit test; never two at once.
#include <atomic>
#include <mutex>
#include <vector>

#include "windows/hit_rect.hpp"

namespace mv {

struct GuardedRects {
  std::mutex mutex;
  std::vector<HitRect> rects;

  void replace(std::vector<HitRect> next) {
    std::lock_guard lock(mutex);
    rects = std::move(next);
  }
  template <class Fn>
  auto with(Fn&& fn) {
    std::lock_guard lock(mutex);
    return fn(static_cast<const std::vector<HitRect>&>(rects));
  }
};

struct PetState {
  GuardedRects pet_rects;
  GuardedRects visitor_rects;
  std::atomic<bool> pet_dragging{false};
  std::atomic<bool> auto_update{true};
};

}  // namespace mv
