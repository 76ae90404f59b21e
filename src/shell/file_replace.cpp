/*
 * Reads whole files and replaces them atomically, turning errno into messages. replace_file fills
 * a temporary sibling through write_fd, then sets its mode, syncs, closes and renames it; the
 * first failure skips the later steps except close, and the temporary is removed.
 */
#include "shell/file_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace mv::shell {
namespace {

namespace fs = std::filesystem;

std::string os_error_text(int error_number) {
  return std::generic_category().message(error_number);
}

Status write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    // write may take only part: if 4 of 10 bytes went out, the next round sends the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return done();
}

}  // namespace

Result<std::optional<std::string>> read_whole_file(const fs::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // An existing empty file gives an empty string instead, so callers can tell the two apart.
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(path.string() + ": " + os_error_text(errno));
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may change errno.
      int error_number = errno;
      close(fd);
      return fail(path.string() + ": " + os_error_text(error_number));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return std::optional<std::string>{std::move(text)};
}

Status replace_file(const fs::path& path, std::string_view text) {
  std::string name = ".";  // built in steps: GCC 12 misreports "literal" + string as overlapping
  name += path.filename().string();
  name += ".XXXXXX";
  // Same folder, because rename cannot cross file systems. For /a/b.png the template is
  // /a/.b.png.XXXXXX, and mkstemp writes the real name into temp.
  std::string temp = (path.parent_path() / name).string();
  int fd = mkstemp(temp.data());
  if (fd < 0) return fail(path.parent_path().string() + ": " + os_error_text(errno));
  Status written = write_fd(fd, text);
  // mkstemp creates the file readable by its owner only.
  if (written && fchmod(fd, 0644) != 0) written = fail(os_error_text(errno));
  // Synced before the rename, so a crash does not leave path naming unwritten data.
  if (written && fsync(fd) != 0) written = fail(os_error_text(errno));
  if (close(fd) != 0 && written) written = fail(os_error_text(errno));
  if (written && rename(temp.c_str(), path.c_str()) != 0) written = fail(os_error_text(errno));
  if (!written) {
    unlink(temp.c_str());
    return fail(path.string() + ": " + written.error());
  }
  return done();
}

}  // namespace mv::shell
