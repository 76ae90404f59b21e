#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/unix_socket.hpp"

namespace mv::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t MAX_HANDOVER_BYTES = 64 * 1024;
constexpr std::chrono::seconds HANDOVER_TIME_LIMIT{2};
constexpr std::size_t MAX_WAITING_CLIENTS = 32;

std::string current_dir() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::string() : dir.string();
}

struct Client {
  int fd;
  std::chrono::steady_clock::time_point deadline;
  std::string buffer;
};

// The message of one later launch: its arguments and working folder.
void hand_over(const std::string& line, const SecondInstanceCallback& callback) {
  auto message = nlohmann::ordered_json::parse(line, nullptr, false);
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

enum class Reading { more_to_come, finished, dropped };

// Takes what the client has sent so far, without waiting. Finished: the buffer holds its
// message, one line (or what came before the end of its stream).
Reading read_available(Client& client) {
  char chunk[4096];
  for (;;) {
    ssize_t n = ::recv(client.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Reading::more_to_come : Reading::dropped;
    if (n == 0) return client.buffer.empty() ? Reading::dropped : Reading::finished;
    client.buffer.append(chunk, static_cast<std::size_t>(n));
    if (auto newline = client.buffer.find('\n'); newline != std::string::npos) {
      client.buffer.resize(newline);
      return Reading::finished;
    }
    if (client.buffer.size() > MAX_HANDOVER_BYTES) return Reading::dropped;
  }
}

int ms_until_first_deadline(const std::vector<Client>& clients,
                            std::chrono::steady_clock::time_point now) {
  if (clients.empty()) return -1;
  auto first = std::min_element(clients.begin(), clients.end(), [](const auto& a, const auto& b) {
                 return a.deadline < b.deadline;
               })->deadline;
  return static_cast<int>(
      std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(first - now).count()));
}

// Every client is read side by side, each within its own time limit, so clients that connect
// and never write delay a later launch by that one limit at most, however many they are.
void serve(int listener, SecondInstanceCallback callback) {
  std::vector<Client> clients;
  for (;;) {
    std::vector<pollfd> watched{{listener, POLLIN, 0}};
    for (const auto& c : clients) watched.push_back({c.fd, POLLIN, 0});
    int timeout = ms_until_first_deadline(clients, std::chrono::steady_clock::now());
    if (::poll(watched.data(), watched.size(), timeout) < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    std::vector<Client> waiting;
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& client = clients[i];
      // A client with bytes waiting is read even when a slow hand-over kept this loop past its
      // limit; only one that sent nothing in time is dropped.
      Reading reading = watched[i + 1].revents ? read_available(client) : Reading::more_to_come;
      if (reading == Reading::more_to_come && now < client.deadline) {
        waiting.push_back(std::move(client));
        continue;
      }
      ::close(client.fd);
      if (reading == Reading::finished) messages.push_back(std::move(client.buffer));
    }
    clients = std::move(waiting);
    if (watched[0].revents) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0 && !peer_is_same_user(fd)) {
        ::close(fd);
      } else if (fd >= 0) {
        // Room for a newcomer is made at the cost of the client that has waited longest.
        if (clients.size() == MAX_WAITING_CLIENTS) {
          ::close(clients.front().fd);
          clients.erase(clients.begin());
        }
        clients.push_back({fd, now + HANDOVER_TIME_LIMIT, {}});
      }
    }
    for (const auto& line : messages) hand_over(line, callback);
  }
}

}  // namespace

namespace {

fs::path lock_path_of(const fs::path& runtime_dir, const std::string& app_identifier) {
  return runtime_dir / (app_identifier + ".lock");
}

fs::path socket_path_of(const fs::path& runtime_dir, const std::string& app_identifier) {
  return runtime_dir / (app_identifier + ".sock");
}

// Sends the launch to the instance that holds the lock.
Status send_to_running(const fs::path& socket_path, const std::vector<std::string>& args) {
  nlohmann::ordered_json message{{"args", args}, {"cwd", current_dir()}};
  std::string line =
      message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  // The running instance takes the lock before it listens: give it a moment to start.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = connect_unix(socket_path);
    if (fd >= 0) {
      write_all(fd, line);
      ::close(fd);
      return done();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail("another instance holds the lock but does not answer");
}

}  // namespace

Result<InstanceRole> claim_single_instance(const fs::path& runtime_dir,
                                           const std::string& app_identifier,
                                           const std::vector<std::string>& args,
                                           SecondInstanceCallback callback) {
  std::error_code ec;
  fs::create_directories(runtime_dir, ec);
  const auto lock_path = lock_path_of(runtime_dir, app_identifier);
  // The lock is held for the life of the process (never closed), so a crashed instance
  // releases it and its stale socket is simply replaced.
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return fail("cannot open " + lock_path.string());
  if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
    const auto socket_path = socket_path_of(runtime_dir, app_identifier);
    int listener = listen_unix(socket_path);
    if (listener < 0) return fail("cannot listen on " + socket_path.string());
    std::thread(serve, listener, std::move(callback)).detach();
    return InstanceRole::primary;
  }
  ::close(lock);
  if (auto sent = send_to_running(socket_path_of(runtime_dir, app_identifier), args); !sent)
    return fail(sent.error());
  return InstanceRole::handed_over;
}

Result<bool> hand_over_if_running(const fs::path& runtime_dir, const std::string& app_identifier,
                                  const std::vector<std::string>& args) {
  const auto lock_path = lock_path_of(runtime_dir, app_identifier);
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  if (lock < 0 && errno == ENOENT) return false;  // no instance ever ran here
  if (lock < 0) return fail("cannot open " + lock_path.string());
  const bool free = flock(lock, LOCK_EX | LOCK_NB) == 0;
  ::close(lock);  // also lets go of the lock when this process just took it
  if (free) return false;
  if (auto sent = send_to_running(socket_path_of(runtime_dir, app_identifier), args); !sent)
    return fail(sent.error());
  return true;
}

}  // namespace mv::shell
