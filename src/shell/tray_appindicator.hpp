#pragma once
// Tray icons as StatusNotifierItems with dbusmenu menus (libayatana-appindicator).
#include <filesystem>
#include <memory>
#include <string>

#include "shell/tray.hpp"

namespace mv::shell {

// Pictures go to <runtime_dir>/<app_identifier>-tray (made private, mode 0700, on the first
// create); the icon host reads them from there. Needs GTK initialised; main thread only.
std::unique_ptr<Tray> make_appindicator_tray(const std::filesystem::path& runtime_dir,
                                             const std::string& app_identifier);

}  // namespace mv::shell
