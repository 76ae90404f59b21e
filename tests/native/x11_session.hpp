/*
 * Starts and stops child processes, polls for conditions, and builds a throwaway X desktop out of
 * these. XSession::start() has to succeed before the other members are used, since they work on
 * the display connection it opens. Programs run through run_client() reach the same server by the
 * environment that env() builds. Members that change windows end with XSync, so the server has
 * handled the request when they return; what a window manager does in response may still come
 * later.
 */
#pragma once
// A private X server (and, when asked, a window manager) for tests that need a real desktop.
// Every process is started here and stopped here, by its own pid.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace mv::test {

inline bool program_exists(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // For "/usr/bin:/bin" the entries start at 0 and 9; the next start, 14, is past the length 13
  // and ends the loop.
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (::access((dirs.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Starts argv with extra environment entries ("NAME=value"); -1 on failure.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   const std::vector<int>& keep_fds = {}) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  for (const auto& extra : env) env_text.push_back(extra);
  // The pointers are taken only once both lists of strings are complete: growing a vector can move
  // its strings and leave the pointers dangling.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Close-on-exec applies to this descriptor only; the copies made at 1 and 2 stay open in the
  // child.
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&actions, devnull, 1);
  posix_spawn_file_actions_adddup2(&actions, devnull, 2);
  // Copying a descriptor onto itself as a spawn action keeps it open in the child under the same
  // number.
  for (int fd : keep_fds) posix_spawn_file_actions_adddup2(&actions, fd, fd);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(devnull);
  return pid;
}

// Asks politely for up to 100 x 20 ms, about 2 seconds, then kills. The pid is set to -1 once the
// child is reaped, so a second call does nothing; the check at the top also keeps kill() from
// being given -1, which addresses more than one process.
inline void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return void(pid = -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// Runs a command to its end; true when it exited with 0.
inline bool run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  pid_t pid = spawn(argv, env);
  int status = 0;
  // A command ended by a signal counts as failed, as does one that could not be started.
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The time counted is that of the sleeps, so slow checks stretch it. The last call after the loop
// catches a condition that came true during the final sleep.
inline bool wait_until(const std::function<bool()>& ready, int timeout_ms = 5000) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

class XSession {
 public:
  XSession() = default;
  // A copy would close the display and stop the processes a second time.
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;
  ~XSession() {
    // Closed first, while the server still runs: Xlib ends the whole process when it finds a
    // connection broken.
    if (display_) XCloseDisplay(display_);
    stop(wm_);
    stop(server_);
  }

  // Empty on success, else why the session could not start.
  std::string start(bool with_window_manager) {
    if (!program_exists("Xvfb")) return "Xvfb is not installed";
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    // With -displayfd Xvfb picks a free display itself and writes its number to the pipe, so
    // sessions can run side by side. -noreset keeps the server's state when its last client
    // leaves.
    server_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24",
                     "-nolisten", "tcp", "-noreset"},
                    {}, {fds[1]});
    ::close(fds[1]);
    std::string number;
    // The number ends at a newline: "99" and a newline give the display ":99". The wait ends after
    // 10 seconds without a byte, or at once if Xvfb exits, since our copy of the write end is
    // closed.
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (server_ <= 0 || number.empty()) return "Xvfb did not start";
    name_ = ":" + number;
    display_ = XOpenDisplay(name_.c_str());
    if (!display_) return "cannot open " + name_;
    // The toolkit's handler ignores errors of connections it did not open; do the same here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (with_window_manager) {
      if (!program_exists("openbox")) return "openbox is not installed";
      wm_ = spawn({"openbox", "--sm-disable"}, env());
      Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
      if (!wait_until([&] { return has_property(DefaultRootWindow(display_), check); }))
        return "openbox did not start";
      // The manager announces itself before it manages windows: wait until it takes one.
      if (!manages_windows()) return "openbox manages no windows";
    }
    return "";
  }

  const std::string& name() const { return name_; }
  Display* display() const { return display_; }
  // NO_AT_BRIDGE keeps GTK programs from starting their accessibility bridge.
  std::vector<std::string> env() const { return {"DISPLAY=" + name_, "NO_AT_BRIDGE=1"}; }
  bool run_client(const std::vector<std::string>& argv) { return run(argv, env()); }

  bool has_property(Window w, Atom property) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // Asking for a missing property still returns Success, with the type None, so both have to be
    // checked.
    bool found = XGetWindowProperty(display_, w, property, 0, 1, False, AnyPropertyType, &type,
                                    &format, &count, &after, &data) == Success &&
                 type != None;
    if (data) XFree(data);
    return found;
  }

  // A plain top-level window of the given class and pid, mapped, once the manager shows it.
  Window make_window(int x, int y, unsigned w, unsigned h, const char* wm_class, long pid) {
    Window win = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, w, h, 0, 0, 0);
    XClassHint hint{const_cast<char*>("fixture"), const_cast<char*>(wm_class)};
    XSetClassHint(display_, win, &hint);
    XSizeHints size{};
    // Marks the position as chosen by the user, so the manager keeps it instead of placing the
    // window itself.
    size.flags = USPosition | PPosition;
    size.x = x, size.y = y;
    XSetWMNormalHints(display_, win, &size);
    // Set before mapping, so the window already has its pid when it first appears.
    set_cardinals(win, "_NET_WM_PID", {pid});
    XMapWindow(display_, win);
    XSync(display_, False);
    wait_until([&] {
      XWindowAttributes a;
      return XGetWindowAttributes(display_, win, &a) && a.map_state == IsViewable;
    });
    return win;
  }

  // The manager puts WM_STATE on windows it takes over. A probe mapped too early may be passed
  // over, so each of the 20 attempts makes a new one and gives it 300 ms.
  bool manages_windows() {
    Atom wm_state = XInternAtom(display_, "WM_STATE", False);
    for (int attempt = 0; attempt < 20; ++attempt) {
      Window probe = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
      XMapWindow(display_, probe);
      XSync(display_, False);
      bool managed = wait_until([&] { return has_property(probe, wm_state); }, 300);
      XDestroyWindow(display_, probe);
      XSync(display_, False);
      if (managed) return true;
    }
    return false;
  }

  // Xlib takes format 32 values as an array of long even where long has 64 bits, hence the element
  // type.
  void set_cardinals(Window w, const char* property, const std::vector<long>& values) {
    XChangeProperty(display_, w, XInternAtom(display_, property, False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(values.data()),
                    int(values.size()));
    XSync(display_, False);
  }

  void set_type(Window w, const char* type) {
    Atom value = XInternAtom(display_, type, False);
    XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(display_, False);
  }

 private:
  pid_t server_ = -1;
  pid_t wm_ = -1;
  std::string name_;
  Display* display_ = nullptr;
};

}  // namespace mv::test
