/*
 * Spawns a program with both output streams on one pipe, then alternates between reading that pipe
 * and asking whether the program has ended. The read end is non-blocking, so an empty pipe never
 * holds up the check. Two small owners release the pipe and the spawn actions on every return.
 */
#include "shell/timed_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace mv::shell {
namespace {

std::string os_error_text(int error_number) {
  return std::generic_category().message(error_number);
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  // The name keeps its equals sign: "PATH=/bin" gives "PATH=". An entry without one gives an empty
  // name, since npos + 1 wraps to 0.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || name_of(x) == name_of(entry);
    if (!replaced) out.push_back(std::move(entry));
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The pointers lead into the strings themselves, so these must stay alive and unchanged until the
// spawn; the null ends the array.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  int read_end = -1, write_end = -1;
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
};

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  SpawnSetup() { posix_spawn_file_actions_init(&actions); }
  ~SpawnSetup() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

Result<RunOutcome> run_with_time_limit(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& extra_environment,
                                       std::chrono::milliseconds time_limit,
                                       std::size_t max_output_bytes) {
  if (argv.empty()) return fail("nothing to run");
  Pipe pipe;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail("cannot make a pipe: " + os_error_text(errno));
  pipe.read_end = ends[0], pipe.write_end = ends[1];
  ::fcntl(pipe.read_end, F_SETFL, O_NONBLOCK);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, pipe.write_end, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, pipe.write_end, 2);
  // Comes last: it also closes the pipe's own descriptors, which the two dup2 steps above still
  // need.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  auto args = argv;
  auto environment = environment_with(extra_environment);
  auto arg_pointers = pointers_to(args);
  auto environment_pointers = pointers_to(environment);
  pid_t pid;
  int rc = ::posix_spawn(&pid, args[0].c_str(), &setup.actions, nullptr, arg_pointers.data(),
                         environment_pointers.data());
  if (rc != 0) return fail(args[0] + ": " + os_error_text(rc));
  ::close(pipe.write_end);
  // With our copy closed, the read end can reach end of file; -1 keeps the destructor from closing
  // the same number again.
  pipe.write_end = -1;

  // Read until the program has ended (not merely closed its output: a child of its own may
  // hold the pipe) or the time is up.
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  RunOutcome outcome;
  bool output_open = true;
  // Reads on past the limit and drops the excess, so a talkative program does not stall on a full
  // pipe. With a limit of 5000, two full reads keep 4096 and then 904 bytes.
  auto drain = [&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe.read_end, buffer, sizeof buffer)) > 0)
      outcome.output.append(
          buffer, std::min(static_cast<std::size_t>(n), max_output_bytes - outcome.output.size()));
    if (n == 0) output_open = false;
  };
  for (;;) {
    // Once the output is closed the pipe polls ready at once: wait on the clock alone.
    pollfd readable{output_open ? pipe.read_end : -1, POLLIN, 0};
    ::poll(&readable, 1, 20);
    if (output_open) drain();
    pid_t ended = ::waitpid(pid, &outcome.wait_status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR)
      return fail("lost the program started: " + os_error_text(errno));
    // Checked after waitpid, so a program found ended counts as a success even past the deadline.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return fail(args[0] + " did not end within " + std::to_string(time_limit.count()) + " ms");
    }
  }
  // Picks up what was written between the last read and the exit.
  drain();
  return outcome;
}

}  // namespace mv::shell
