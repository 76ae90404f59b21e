/*
 * Holds the one runtime of the process and derives from its executable path what a restart runs
 * and where an updater installs; outside an installation the updater gets no target.
 */
#include "update/update_runtime.hpp"

#include "app/debug_log.hpp"
#include "shell/restart.hpp"

namespace mv::update {

std::filesystem::path UpdateRuntime::restart_target() const {
  auto installed = layout();
  return installed ? installed->stable_executable() : executable;
}

UpdateRuntime& update_runtime() {
  static UpdateRuntime runtime{shell::running_executable(), shell::restart_program, {}, {}};
  return runtime;
}

Result<Updater> build_updater(App& app) {
  auto& runtime = update_runtime();
  std::optional<InstallTarget> target;
  if (auto layout = runtime.layout()) {
    target = InstallTarget{*layout, runtime.executable.parent_path(), runtime.install_io};
    // Holds app by reference, so the updater must not outlive it.
    target->io.log = [&app](const std::string& line) { (void)debug_log(app, line); };
  }
  return Updater::build(app.context.config, app.platform.https, std::move(target));
}

}  // namespace mv::update
