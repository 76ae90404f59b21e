#include "shell/process_environment.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace mv::shell {
namespace {

// Lists, separated by ':', the settings this program added to its own environment; kept in the
// environment so that a restarted image still knows them.
constexpr const char ADDED_NAME[] = "MV_ADDED_ENVIRONMENT";

}  // namespace

void start_with_process_environment(char** argv) {
  if (std::getenv("Malloc")) return;
  // The program's own file by its real name (the process is named after the file it runs).
  char self[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return;
  self[length] = '\0';
  // The engine's own allocator keeps a scavenger thread waking ten times a second in every
  // process while pages run (about 0.3 % of a core in all); the C library's allocator has none.
  // Two malloc arenas are plenty for these processes' few busy threads and keep 2 MB less.
  // The web processes inherit both.
  std::string added = "Malloc";
  if (!std::getenv("MALLOC_ARENA_MAX")) added += ":MALLOC_ARENA_MAX";
  ::setenv("Malloc", "1", 1);
  ::setenv("MALLOC_ARENA_MAX", "2", 0);
  ::setenv(ADDED_NAME, added.c_str(), 1);
  ::execv(self, argv);
}

std::vector<std::string> names_added_at_start() {
  const char* added = std::getenv(ADDED_NAME);
  if (added == nullptr) return {};
  std::vector<std::string> names{ADDED_NAME};
  std::string list = added;
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

}  // namespace mv::shell
