/*
 * Listens on a Unix socket and runs the scripts sent to it through the shell, when MV_TEST_HOOKS
 * is defined. One detached thread accepts connections and gives each its own detached thread,
 * which answers its lines one after another. The shell is held by reference throughout, so it must
 * outlive these threads.
 */
#ifdef MV_TEST_HOOKS
#include "shell/test_socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "shell/unix_socket.hpp"

namespace mv::shell {
namespace {

constexpr std::size_t MAX_SCRIPT_BYTES = 4 * 1024 * 1024;

nlohmann::ordered_json run_line(GtkShell& shell, const std::string& line) {
  auto request = nlohmann::ordered_json::parse(line, nullptr, false);
  // A failed parse gives a discarded value, not an exception, and a missing key reads as null, so
  // both end in this error.
  if (!request.is_object() || !request["window"].is_string() || !request["script"].is_string())
    return {{"ok", false}, {"error", "expected {\"window\":...,\"script\":...}"}};
  std::promise<Result<nlohmann::ordered_json>> answer;
  auto future = answer.get_future();
  std::string label = request["window"], script = request["script"];
  // The task borrows the promise from this stack frame; waiting on the future below keeps the
  // frame alive until the answer is set.
  shell.post([&shell, &answer, label, script] {
    shell.evaluate(label, script,
                   [&answer](Result<nlohmann::ordered_json> r) { answer.set_value(std::move(r)); });
  });
  auto result = future.get();
  if (!result) return {{"ok", false}, {"error", result.error()}};
  return {{"ok", true}, {"value", *result}};
}

void serve_client(GtkShell& shell, int fd) {
  std::string buffer;
  while (auto line = read_line(fd, buffer, MAX_SCRIPT_BYTES)) {
    if (line->empty()) continue;
    std::string out = run_line(shell, *line).dump(-1, ' ', false,
                                                   nlohmann::ordered_json::error_handler_t::replace);
    if (!write_all(fd, out + "\n")) break;
  }
  ::close(fd);
}

}  // namespace

void start_test_socket(GtkShell& shell, const std::filesystem::path& path) {
  int listener = listen_unix(path);
  if (listener < 0) return;
  std::thread([&shell, listener] {
    for (;;) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (!peer_is_same_user(fd)) {
        ::close(fd);
        continue;
      }
      std::thread(serve_client, std::ref(shell), fd).detach();
    }
  }).detach();
}

}  // namespace mv::shell
#endif
