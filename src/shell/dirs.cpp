/*
 * Turns environment variables and the home folder into the program's folders, and makes sure a
 * fallback runtime folder is private to one user. resolve_dirs passes the process environment and
 * home_directory to dirs_from_environment, which touches no disk. If that leaves runtime empty, it
 * goes on to private_runtime_dir, which creates or checks a folder under /tmp through private_dir.
 * An empty path stands for "no usable folder", while the two private functions report failures as
 * a Result.
 */
#include "shell/dirs.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace mv::shell {
namespace {

namespace fs = std::filesystem;

// The base-directory rules ignore relative paths: they would depend on the working folder.
fs::path absolute_variable(const EnvLookup& env, const char* name) {
  const char* value = env(name);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

fs::path xdg_home(const EnvLookup& env, const char* name, const fs::path& home,
                  const char* default_under_home) {
  if (auto set = absolute_variable(env, name); !set.empty()) return set;
  // Joining the default to an empty home would give a relative path such as .config.
  if (home.empty()) return {};
  return home / default_under_home;
}

fs::path home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with found still null, so both are tested. The strings of
  // entry live in buffer; the returned path copies pw_dir before buffer goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

std::string os_error_text(int error_number) {
  return std::generic_category().message(error_number);
}

}  // namespace

Dirs dirs_from_environment(const EnvLookup& env, const fs::path& home,
                           const std::string& app_identifier) {
  Dirs dirs;
  auto data_home = xdg_home(env, "XDG_DATA_HOME", home, ".local/share");
  auto state_home = xdg_home(env, "XDG_STATE_HOME", home, ".local/state");
  // With home /home/u and identifier app, an unset variable gives /home/u/.local/share/app. The
  // test keeps an empty base from becoming the relative path app.
  if (!data_home.empty()) dirs.data = data_home / app_identifier;
  if (!state_home.empty()) dirs.log = state_home / app_identifier;
  dirs.config_home = xdg_home(env, "XDG_CONFIG_HOME", home, ".config");
  dirs.runtime = absolute_variable(env, "XDG_RUNTIME_DIR");
  return dirs;
}

Result<fs::path> private_runtime_dir(const fs::path& parent, uid_t uid) {
  return private_dir(parent / ("runtime-" + std::to_string(uid)), uid);
}

Result<fs::path> private_dir(const fs::path& dir, uid_t uid) {
  // A folder left by an earlier run is fine here, since the checks below decide whether it is
  // accepted.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(dir.string() + ": " + os_error_text(errno));
  // Checked through one descriptor so nobody can swap the folder between the check and the fix.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(dir.string() + ": " + os_error_text(errno));
  struct stat info {};
  Status checked = done();
  if (fstat(fd, &info) != 0)
    checked = fail(dir.string() + ": " + os_error_text(errno));
  else if (info.st_uid != uid)
    checked = fail(dir.string() + " belongs to another user");
  else if ((info.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0)
    checked = fail(dir.string() + ": " + os_error_text(errno));
  // Failures are gathered in checked instead of returned at once, so this one close serves every
  // outcome.
  close(fd);
  if (!checked) return fail(checked.error());
  return dir;
}

Dirs resolve_dirs(const std::string& app_identifier) {
  Dirs dirs = dirs_from_environment([](const char* name) { return std::getenv(name); },
                                    home_directory(), app_identifier);
  if (dirs.runtime.empty()) {
    // Left empty when even the fallback is unsafe; users of the folder report that themselves.
    if (auto fallback = private_runtime_dir("/tmp", getuid())) dirs.runtime = *fallback;
  }
  return dirs;
}

}  // namespace mv::shell
