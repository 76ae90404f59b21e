#pragma once
// What a command body, the setup step and the background threads are handed: the platform,
// the build-time configuration and the shared state.
#include <memory>

#include "app/pet_state.hpp"
#include "config/app_context.hpp"
#include "shell/platform.hpp"

namespace mv {

struct App {
  shell::Platform& platform;
  const AppContext& context;
  std::shared_ptr<PetState> state;
};

}  // namespace mv
