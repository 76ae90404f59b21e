#pragma once
// The one shared record of the process: flags the pages set and background threads read.
#include <atomic>

namespace mv {

struct PetState {
  std::atomic<bool> pet_dragging{false};
  std::atomic<bool> auto_update{true};
};

}  // namespace mv
