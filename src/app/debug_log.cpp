/*
 * Appends one time-stamped line to pet.log per call, creating the directory and file when needed.
 * debug_log builds the record with log_record, lets open_flags_for choose between appending and
 * starting afresh by the file's current size, and hands the bytes to write_all. A failure at any
 * of the system calls comes back as the error text of the result.
 */
#include "app/debug_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "common/text.hpp"

namespace mv {
namespace {

std::string os_error_text(int error_number) {
  return std::generic_category().message(error_number);
}

std::int64_t epoch_milliseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec < 0) return 0;
  // 1700000000 s and 123456789 ns give 1700000000123; the remainder below a millisecond is
  // dropped.
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Truncate only past the limit, so a file of exactly the limit is appended to once more.
int open_flags_for(const std::filesystem::path& file) {
  struct stat info {};
  // A file that does not exist yet fails stat and counts as within the limit, so it is created and
  // appended to. At 1048577 bytes the old content is discarded and the new line becomes the first.
  bool over_limit = stat(file.c_str(), &info) == 0 &&
                    static_cast<std::uintmax_t>(info.st_size) > LOG_FILE_MAX_BYTES;
  return O_WRONLY | O_CREAT | O_CLOEXEC | (over_limit ? O_TRUNC : O_APPEND);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal that arrives before any byte is written is no failure; the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // write may take only part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return done();
}

}  // namespace

std::string log_record(std::int64_t epoch_ms, std::string_view line) {
  return std::to_string(epoch_ms) + " " + cut_code_points(line, LOG_LINE_MAX_CHARS) + "\n";
}

Result<nlohmann::ordered_json> debug_log(App& app, std::string_view line) {
  const std::filesystem::path& dir = app.platform.dirs.log;
  if (dir.empty())
    return fail("no log directory: neither XDG_STATE_HOME nor a home directory is known");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // mode 0777 before the umask
  if (ec) return fail(ec.message());

  const auto file = dir / "pet.log";
  // Opened and closed per call: nothing is held or buffered between lines.
  int fd = open(file.c_str(), open_flags_for(file), 0666);
  if (fd < 0) return fail(os_error_text(errno));
  Status written = write_all(fd, log_record(epoch_milliseconds(), line));
  // A close error is reported only if the write succeeded, so the earlier cause is never
  // overwritten.
  if (close(fd) != 0 && written) written = fail(os_error_text(errno));
  if (!written) return fail(written.error());
  return nlohmann::ordered_json();
}

}  // namespace mv
