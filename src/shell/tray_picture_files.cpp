/*
 * Keeps tray pictures as PNG files named by a hash of their bytes. prepare_picture_folder runs
 * first, making the folder and emptying it of older pictures. store_picture then encodes, names
 * and writes each picture, and the shared name prefix is what lets the next start find them.
 */
#include "shell/tray_picture_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "shell/dirs.hpp"

namespace mv::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PICTURE_PREFIX = "tray-";

// The 64-bit hash wraps on overflow and always prints as 16 digits, which with the terminator
// fills hex. Empty input leaves the start value, giving tray-cbf29ce484222325.
std::string content_name(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (auto b : bytes) hash = (hash ^ b) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(PICTURE_PREFIX) + hex;
}

// write may take only part of the bytes, so the loop goes on from at until all are out.
Status write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    at += static_cast<std::size_t>(n);
  }
  return done();
}

}  // namespace

Status prepare_picture_folder(const fs::path& folder) {
  // A relative folder means the runtime folder was unknown; never fall back to the cwd.
  if (!folder.is_absolute()) return fail("tray picture folder: no private runtime folder");
  if (auto made = private_dir(folder, getuid()); !made) return fail("tray picture folder: " + made.error());
  // A folder that cannot be listed gives an empty loop, and a failed removal is passed over;
  // neither fails the call.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    // Unfinished temporary files carry the same prefix, so they go too.
    if (entry.path().filename().string().starts_with(PICTURE_PREFIX)) fs::remove(entry.path(), ec);
  }
  return done();
}

Result<std::string> store_picture(const fs::path& folder, const RgbaImage& picture) {
  auto png = encode_png(picture);
  if (!png) return fail(png.error());
  std::string name = content_name(*png);
  fs::path target = folder / (name + ".png");
  std::error_code ec;
  // symlink_status does not follow links: a link under this name is not taken for the picture, and
  // the rename below replaces the link itself.
  if (fs::is_regular_file(fs::symlink_status(target, ec))) return name;

  // Written (mode 0600) under a temporary name and renamed, so a host never reads half a picture.
  std::string temporary = (folder / (name + ".XXXXXX")).string();
  // mkostemp fills in the X's in place, so temporary then holds the real name for the rename or
  // unlink.
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return fail("tray picture " + target.string() + ": " + std::strerror(errno));
  Status written = write_all(fd, *png);
  // close runs even after a failed write, but its error counts only when there is no earlier one
  // to report.
  if (close(fd) != 0 && written) written = fail(std::strerror(errno));
  if (written && std::rename(temporary.c_str(), target.c_str()) != 0) written = fail(std::strerror(errno));
  if (!written) {
    unlink(temporary.c_str());
    return fail("tray picture " + target.string() + ": " + written.error());
  }
  return name;
}

}  // namespace mv::shell
