#include "shell/restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

namespace mv::shell {
namespace {

// Children of every thread of this process: the web engine's helpers. Left alone they would
// stay behind as children of the new image.
std::vector<pid_t> child_processes() {
  std::vector<pid_t> pids;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return pids;
  while (dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + task->d_name + "/children");
    for (pid_t pid; in >> pid;) pids.push_back(pid);
  }
  ::closedir(tasks);
  return pids;
}

void end_children() {
  auto pids = child_processes();
  for (pid_t pid : pids) ::kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (pid_t pid : pids) {
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace

std::filesystem::path running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

Status restart_program(const std::filesystem::path& executable) {
  if (::access(executable.c_str(), X_OK) != 0)
    return fail("cannot restart: " + executable.string() + ": " +
                std::generic_category().message(errno));
  std::fflush(nullptr);
  end_children();
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  std::string path = executable.string();
  char* argv[] = {path.data(), nullptr};
  ::execv(path.c_str(), argv);
  // The web views are gone by now: ending is all that is left.
  std::fprintf(stderr, "cannot restart %s: %s\n", path.c_str(), std::strerror(errno));
  ::_exit(1);
}

}  // namespace mv::shell
