#include "shell/process_environment.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace mv::shell {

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
  ::setenv("Malloc", "1", 1);
  ::setenv("MALLOC_ARENA_MAX", "2", 0);
  ::execv(self, argv);
}

}  // namespace mv::shell
