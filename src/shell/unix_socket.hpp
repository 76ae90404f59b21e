#pragma once
// Minimal Unix-domain stream sockets for the one-instance channel and the test socket.
#include <filesystem>
#include <optional>
#include <string>

namespace mv::shell {

// A listening socket at path (a stale file there is replaced); -1 on failure.
int listen_unix(const std::filesystem::path& path);
// A connected socket, or -1.
int connect_unix(const std::filesystem::path& path);
// Only processes of our own user may talk to us.
bool peer_is_same_user(int fd);
// One line without its newline (the last may end with the stream instead); nullopt at end of
// stream, on a read error, or when it grows past max_bytes.
std::optional<std::string> read_line(int fd, std::string& buffer, std::size_t max_bytes);
bool write_all(int fd, const std::string& bytes);

}  // namespace mv::shell
