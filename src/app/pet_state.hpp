#pragma once
// The one shared record of the process: flags the pages set and background threads read.
#include <atomic>

namespace mv {

struct PetState {
  std::atomic<bool> pet_dragging{false};
  std::atomic<bool> auto_update{true};
  // Counts the pet window's moves and move plans: a planned move runs only while its plan is
  // the newest of them.
  std::atomic<unsigned> pet_moves{0};
};

}  // namespace mv
