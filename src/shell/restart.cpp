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
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

namespace mv::shell {
namespace {

// Set in the environment a restart hands to the new image, and only there.
constexpr const char RESTARTED_NAME[] = "MV_RESTARTED";
constexpr const char RESTARTED_ENTRY[] = "MV_RESTARTED=1";

// Children of every thread of this process.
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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (pid_t pid : pids) ::kill(pid, SIGTERM);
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

// Descriptors from 3 up that a started program would inherit, as they are now.
std::vector<int> inheritable_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return fds;
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd < 3 || fd == own) continue;
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fds.push_back(fd);
  }
  ::closedir(dir);
  return fds;
}

// This process's environment with the mark that tells the new image it is a restart.
std::vector<char*> restart_environment() {
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
  env.push_back(const_cast<char*>(RESTARTED_ENTRY));
  env.push_back(nullptr);
  return env;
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
  auto inheritable = inheritable_descriptors();
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  std::string path = executable.string();
  char* argv[] = {path.data(), nullptr};
  auto env = restart_environment();
  ::execve(path.c_str(), argv, env.data());
  const int error = errno;
  // Nothing else was given up before the exec: with the descriptors as they were, the program
  // carries on as if the restart had never been tried.
  for (int fd : inheritable) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
  return fail("cannot restart: " + path + ": " + std::generic_category().message(error));
}

void end_children_of_replaced_image() {
  if (std::getenv(RESTARTED_NAME) == nullptr) return;
  ::unsetenv(RESTARTED_NAME);
  end_children();
}

}  // namespace mv::shell
