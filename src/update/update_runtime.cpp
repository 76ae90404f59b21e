#include "update/update_runtime.hpp"

#include "shell/restart.hpp"

namespace mv::update {

std::filesystem::path UpdateRuntime::restart_target() const {
  auto installed = layout();
  return installed ? installed->stable_executable() : executable;
}

UpdateRuntime& update_runtime() {
  static UpdateRuntime runtime{shell::running_executable(), shell::restart_program, {}};
  return runtime;
}

Result<Updater> build_updater(App& app) {
  return Updater::build(app.context.config, app.platform.https, update_runtime().layout());
}

}  // namespace mv::update
