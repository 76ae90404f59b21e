/*
 * Returns a persistent identifier for this installation: reads it from a file in the data
 * directory, and when the file yields no acceptable one, draws 16 random bytes, formats them and
 * stores the text before returning it. The file's bytes must pass UTF-8 validation before
 * trimming, because the decoder below relies on well-formed input. One mutex covers the whole
 * sequence of read, generate and store.
 */
#include "service/installation_id.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/text.hpp"

namespace mv {
namespace {

namespace fs = std::filesystem;

constexpr char FILE_NAME[] = "installation-id";

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Code point of the well-formed UTF-8 sequence starting at s[i]; sets len.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // E3 80 80 gives 3, then 0xC0, then 0x3000, the ideographic space.
  char32_t c = len == 1 ? b : b & (0x3F >> (len - 1));
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// s must be valid UTF-8.
std::string_view trim_white_space(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && is_white_space(decode_at(s, 0, len))) s.remove_prefix(len);
  // From the end, step back over continuation bytes (10xxxxxx) to the lead byte, so a multi-byte
  // space is decoded and removed whole.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(decode_at(s, start, len))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::string os_error(int err) { return std::strerror(err); }

Result<std::array<unsigned char, 16>> random_bytes() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from the bytes already got.
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::string hex(const std::array<unsigned char, 16>& bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += DIGITS[b >> 4];
    out += DIGITS[b & 0x0F];
  }
  return out;
}

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    // Zero progress on a non-empty write could loop forever, so it counts as an I/O error.
    if (n == 0) return fail(os_error(EIO));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return done();
}

// Written beside the target and renamed over it, so a crash mid-write never leaves a damaged
// file that would make the next start choose a new identity.
Status replace_file(const fs::path& dir, const std::string& text) {
  auto suffix = random_bytes();
  if (!suffix) return fail(suffix.error());
  fs::path temp = dir / (std::string(".") + FILE_NAME + "." + hex(*suffix));
  // O_EXCL refuses an existing name, so two writers never share a temporary file.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error(errno));
  Status written = write_all(fd, text);
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  if (written && ::fsync(fd) != 0) written = fail(os_error(errno));
  if (::close(fd) != 0 && written) written = fail(os_error(errno));
  if (written && ::rename(temp.c_str(), (dir / FILE_NAME).c_str()) != 0)
    written = fail(os_error(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // Make the rename itself durable; a failure here loses nothing already returned.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return done();
}

std::optional<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty file sets failbit on the output stream alone, so it is returned as an empty string.
  if (in.bad()) return std::nullopt;
  return bytes.str();
}

}  // namespace

std::string stored_installation_id(std::string_view file_bytes) {
  if (!is_valid_utf8(file_bytes)) return {};
  std::string_view id = trim_white_space(file_bytes);
  if (id.size() < INSTALLATION_ID_MIN_LEN || id.size() > INSTALLATION_ID_MAX_LEN) return {};
  for (char c : id)
    if (!is_id_char(c)) return {};
  return std::string(id);
}

Result<std::string> installation_id(App& app) {
  // The main thread's command and a request on a worker may both be first; one id must win.
  static std::mutex first_call;
  // Held until return, so a second caller finds the file the first one wrote.
  std::lock_guard lock(first_call);

  const fs::path& dir = app.platform.dirs.data;
  if (dir.empty()) return fail("the data directory is unknown");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());

  if (auto bytes = read_file(dir / FILE_NAME)) {
    std::string id = stored_installation_id(*bytes);
    if (!id.empty()) return id;
  }
  auto random = random_bytes();
  if (!random) return fail(random.error());
  // 35 characters from a-z, 0-9 and '-', so the next start accepts it under
  // stored_installation_id's length and character rules.
  std::string id = "dp-" + hex(*random);
  if (auto stored = replace_file(dir, id); !stored) return fail(stored.error());
  return id;
}

}  // namespace mv
