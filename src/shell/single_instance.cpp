#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/unix_socket.hpp"

namespace mv::shell {
namespace {

constexpr std::size_t MAX_HANDOVER_BYTES = 64 * 1024;
constexpr std::chrono::seconds HANDOVER_TIME_LIMIT{2};

std::string current_dir() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::string() : dir.string();
}

void serve(int listener, SecondInstanceCallback callback) {
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // A client that connects and never writes must not keep every later launch waiting.
    const auto deadline = std::chrono::steady_clock::now() + HANDOVER_TIME_LIMIT;
    std::string buffer;
    auto line = peer_is_same_user(fd) ? read_line(fd, buffer, MAX_HANDOVER_BYTES, deadline)
                                      : std::nullopt;
    ::close(fd);
    if (!line) continue;
    auto message = nlohmann::ordered_json::parse(*line, nullptr, false);
    std::vector<std::string> args;
    std::string dir;
    if (message.is_object()) {
      if (message["args"].is_array())
        for (const auto& a : message["args"])
          if (a.is_string()) args.push_back(a.get<std::string>());
      if (message["cwd"].is_string()) dir = message["cwd"].get<std::string>();
    }
    callback(std::move(args), std::move(dir));
  }
}

}  // namespace

Result<InstanceRole> claim_single_instance(const std::filesystem::path& runtime_dir,
                                           const std::string& app_identifier,
                                           const std::vector<std::string>& args,
                                           SecondInstanceCallback callback) {
  std::error_code ec;
  std::filesystem::create_directories(runtime_dir, ec);
  const auto lock_path = runtime_dir / (app_identifier + ".lock");
  const auto socket_path = runtime_dir / (app_identifier + ".sock");
  // The lock is held for the life of the process (never closed), so a crashed instance
  // releases it and its stale socket is simply replaced.
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return fail("cannot open " + lock_path.string());
  if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
    int listener = listen_unix(socket_path);
    if (listener < 0) return fail("cannot listen on " + socket_path.string());
    std::thread(serve, listener, std::move(callback)).detach();
    return InstanceRole::primary;
  }
  ::close(lock);
  nlohmann::ordered_json message{{"args", args}, {"cwd", current_dir()}};
  std::string line = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  // The running instance takes the lock before it listens: give it a moment to start.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = connect_unix(socket_path);
    if (fd >= 0) {
      write_all(fd, line);
      ::close(fd);
      return InstanceRole::handed_over;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail("another instance holds the lock but does not answer");
}

}  // namespace mv::shell
