#pragma once
// Small desktop services: per-user folders, launch at login, link opening.
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace mv::shell {

struct Dirs {
  std::filesystem::path data;     // $XDG_DATA_HOME/<app_identifier>
  std::filesystem::path log;      // $XDG_STATE_HOME/<app_identifier>
  std::filesystem::path runtime;  // $XDG_RUNTIME_DIR (private to the user)
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME
};

// Folders from the XDG variables and HOME, with the specification's fallbacks.
Dirs resolve_dirs(const std::string& app_identifier);

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  virtual Status open(const std::string& url) = 0;
};

}  // namespace mv::shell
