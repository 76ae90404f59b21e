#pragma once
// Launch at login through an XDG autostart entry: <config_home>/autostart/<app_identifier>.desktop.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/services.hpp"

namespace mv::shell {

// For this executable (/proc/self/exe), started without arguments; the entry carries the
// program's name as session tools show it.
std::unique_ptr<Autostart> make_xdg_autostart(const std::filesystem::path& config_home,
                                              const std::string& app_identifier,
                                              const std::string& name);

// For a given executable: what the factory builds, with the path made explicit.
std::unique_ptr<Autostart> make_xdg_autostart_for(const std::filesystem::path& config_home,
                                                  const std::string& app_identifier,
                                                  const std::string& name,
                                                  const std::filesystem::path& executable);

// The Exec value that runs exactly this program with no arguments, quoted so that no
// character of the path can split it or be read as a field code; none when the path cannot
// be written into an entry (not UTF-8, or a control character the format cannot carry).
std::optional<std::string> exec_value_for(std::string_view executable);

// Whether an entry's text asks for launching: not Hidden=true and not
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group.
bool entry_enables_autostart(std::string_view entry_text);

}  // namespace mv::shell
