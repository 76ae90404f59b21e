#pragma once
// Child processes for tests that need real helpers (a session bus, a keyring, a TLS server):
// started with an environment of their own, and stopped by their own pid only.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace mv::test {

using Env = std::map<std::string, std::string>;

inline std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of its stdout, when captured
};

// Starts argv with env on top of ours; stdin_text (when given) is written and closed.
inline Child spawn(std::vector<std::string> argv, const Env& env, const std::string* stdin_text,
                   bool capture) {
  Env merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  merged.erase("DISPLAY");
  merged.erase("WAYLAND_DISPLAY");
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_items;
  for (const auto& [k, v] : merged) env_items.push_back(k + "=" + v);

  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_text && pipe2(in_pipe, O_CLOEXEC) == 0)
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture && pipe2(out_pipe, O_CLOEXEC) == 0)
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto args = c_strings(argv);
  auto envp = c_strings(env_items);
  Child child;
  if (posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (stdin_text) {
    close(in_pipe[0]);
    // A child that never reads its input must not take the test down with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    if (child.pid > 0 && write(in_pipe[1], stdin_text->data(), stdin_text->size()) < 0)
      perror("child input");
    close(in_pipe[1]);
  }
  if (capture) {
    close(out_pipe[1]);
    child.out = out_pipe[0];
  }
  return child;
}

inline int wait_exit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline int run(std::vector<std::string> argv, const Env& env) {
  Child c = spawn(std::move(argv), env, nullptr, false);
  return c.pid > 0 ? wait_exit(c.pid) : -1;
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  wait_exit(pid);
}

inline bool on_path(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0;
}

// Runs argv to its end; its exit code and all it printed.
inline std::pair<int, std::string> run_capturing(std::vector<std::string> argv, const Env& env) {
  Child c = spawn(std::move(argv), env, nullptr, true);
  if (c.pid <= 0) return {-1, ""};
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(c.out, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(c.out);
  return {wait_exit(c.pid), out};
}

// Reads a child's captured stdout up to the first newline.
inline std::string read_line(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace mv::test
