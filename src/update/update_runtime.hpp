#pragma once
// What the update commands and the auto-update thread share for the life of the process:
// where the running copy lives, how to restart, and the one-install-at-a-time lock.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "app/app.hpp"
#include "common/result.hpp"
#include "update/updater.hpp"

namespace mv::update {

struct UpdateRuntime {
  std::filesystem::path executable;  // the running program's file
  // Replaces the process with the program at the path; returns only on failure.
  std::function<Status(const std::filesystem::path&)> restart;
  // Held for download, verification and install, from the commands and the thread alike.
  // A restart never takes it: the main thread must not wait out a download.
  std::mutex install;
  // How installs sync files and try the new program; the log is the app's own.
  InstallIo install_io;

  std::optional<InstallLayout> layout() const { return layout_of(executable); }
  // What a restart runs: the installation's `current` program, or this very file.
  std::filesystem::path restart_target() const;
};

// The process's runtime: the running executable and the shell's restart.
UpdateRuntime& update_runtime();

Result<Updater> build_updater(App& app);

}  // namespace mv::update
