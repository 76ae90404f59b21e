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
  // The pages were told the desktop's windows may have changed, and no one has asked since: a
  // page asks again only after being told, so one word per question is enough.
  std::atomic<bool> windows_change_told{false};
};

}  // namespace mv
