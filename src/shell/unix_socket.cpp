/*
 * Opens listening and connecting stream sockets by path, checks who is at the other end, and moves
 * text over them. The functions keep no state of their own: the caller owns the returned
 * descriptor and the buffer that read_line carries from call to call.
 */
#include "shell/unix_socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mv::shell {
namespace {

// The path must leave room for its terminating zero: with the 108 bytes Linux gives sun_path, 107
// characters pass and 108 are refused rather than cut short.
bool make_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

// The length is checked before the unlink, so a refused path touches no file. The unlink must
// precede bind, which fails when the name already exists.
int listen_unix(const std::filesystem::path& path) {
  sockaddr_un addr;
  if (!make_address(path, addr)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int connect_unix(const std::filesystem::path& path) {
  sockaddr_un addr;
  if (!make_address(path, addr)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The kernel supplies these credentials, not the peer's messages. A failed query counts as another
// user.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// Bytes after the newline stay in buffer for the next call, so use one buffer per descriptor.
// "a\nb" returns "a" and keeps "b".
std::optional<std::string> read_line(int fd, std::string& buffer, std::size_t max_bytes) {
  for (;;) {
    auto newline = buffer.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      return line;
    }
    // Tested only when the buffer holds no newline: with max_bytes 10, 10 bytes read on and 11
    // give up.
    if (buffer.size() > max_bytes) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;  // a broken read: what came is not a line
    if (n == 0) {
      if (buffer.empty()) return std::nullopt;
      std::string line = std::move(buffer);
      // A moved-from string has no promised content; clearing it makes the next call at end of
      // stream return nullopt.
      buffer.clear();
      return line;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace mv::shell
