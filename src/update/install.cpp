#include "update/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "update/archive_rules.hpp"

namespace mv::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view STAGING_PREFIX = ".staging-";

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string os_error_text(int error_number) {
  return std::generic_category().message(error_number);
}

std::string random_suffix() {
  unsigned char bytes[6];
  randombytes_buf(bytes, sizeof bytes);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) out += {hex[b >> 4], hex[b & 15]};
  return out;
}

Status sync_path(const fs::path& path, bool directory) {
  int fd = ::open(path.c_str(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(path.string() + ": " + os_error_text(errno));
  int rc = ::fsync(fd);
  int error_number = errno;
  ::close(fd);
  if (rc != 0) return fail(path.string() + ": " + os_error_text(error_number));
  return done();
}

// Every file and folder reaches the disk before the folder gets its final name.
Status sync_tree(const fs::path& top) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type == fs::file_type::regular || type == fs::file_type::directory)
      if (auto s = sync_path(it->path(), type == fs::file_type::directory); !s) return s;
  }
  if (ec) return fail(top.string() + ": " + ec.message());
  return sync_path(top, true);
}

Status refuse_kind(archive_entry* entry, const std::string& path) {
  if (archive_entry_hardlink(entry) != nullptr)
    return fail("the package holds a hard link: " + path);
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
      return done();
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      return check_link_target(path, target ? target : "");
    }
    default:
      return fail("the package holds a device file, pipe or socket: " + path);
  }
}

Status copy_data(archive* in, archive* out, std::uint64_t& total) {
  for (;;) {
    const void* block;
    size_t size;
    la_int64_t offset;
    int rc = archive_read_data_block(in, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return done();
    if (rc != ARCHIVE_OK)
      return fail(std::string("the package is damaged: ") + archive_error_string(in));
    total += size;
    if (total > MAX_UNPACKED_BYTES) return fail("the package unpacks to more than it may");
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
      return fail(std::string("cannot write the update: ") + archive_error_string(out));
  }
}

Status unpack(std::string_view package, const fs::path& folder) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return fail("out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Paths are ours (checked, then put under the folder); links are never followed on the way.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK)
    return fail(std::string("the package is not a .tar.gz: ") + archive_error_string(in.get()));
  std::uint64_t total = 0;
  std::size_t entries = 0;
  for (;;) {
    archive_entry* entry;
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK)
      return fail(std::string("the package is damaged: ") + archive_error_string(in.get()));
    if (++entries > MAX_PACKAGE_ENTRIES) return fail("the package holds too many entries");
    const char* name = archive_entry_pathname(entry);
    auto path = checked_entry_path(name ? name : "");
    if (!path) return fail(path.error());
    if (auto kind = refuse_kind(entry, *path); !kind) return kind;
    if (path->empty()) continue;  // the folder itself exists already
    // Nothing set-id, nothing writable by others.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    archive_entry_set_pathname(entry, (folder / *path).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return fail(std::string("cannot write the update: ") + archive_error_string(out.get()));
    if (archive_entry_filetype(entry) == AE_IFREG)
      if (auto copied = copy_data(in.get(), out.get(), total); !copied) return copied;
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return fail(std::string("cannot write the update: ") + archive_error_string(out.get()));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return fail(std::string("cannot write the update: ") + archive_error_string(out.get()));
  return done();
}

Status check_executable(const fs::path& folder) {
  struct stat info {};
  auto exe = folder / EXECUTABLE_NAME;
  if (::lstat(exe.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR))
    return fail("the package holds no program file " + std::string(EXECUTABLE_NAME));
  return done();
}

// The link is made beside `current` and renamed over it: readers see the old or the new one.
Status point_current_at(const InstallLayout& layout, const std::string& folder_name) {
  auto temp = layout.root / (".current-" + random_suffix());
  auto target = fs::path("versions") / folder_name;
  if (::symlink(target.c_str(), temp.c_str()) != 0)
    return fail(temp.string() + ": " + os_error_text(errno));
  if (::rename(temp.c_str(), layout.current().c_str()) != 0) {
    int error_number = errno;
    ::unlink(temp.c_str());
    return fail(layout.current().string() + ": " + os_error_text(error_number));
  }
  return sync_path(layout.root, true);
}

}  // namespace

std::optional<InstallLayout> layout_of(const fs::path& executable) {
  fs::path folder = executable.parent_path();
  if (executable.filename() != EXECUTABLE_NAME || folder.parent_path().filename() != "versions")
    return std::nullopt;
  InstallLayout layout{folder.parent_path().parent_path()};
  std::error_code ec;
  if (!fs::is_symlink(layout.current(), ec)) return std::nullopt;
  return layout;
}

Result<fs::path> install_package(const InstallLayout& layout, std::string_view version,
                                 std::string_view package) {
  if (sodium_init() < 0) return fail("the random source cannot start");
  std::string staging = (layout.versions() / (std::string(STAGING_PREFIX) + "XXXXXX")).string();
  if (::mkdtemp(staging.data()) == nullptr)
    return fail("cannot make a folder for the update in " + layout.versions().string() + ": " +
                os_error_text(errno));
  const std::string name = std::string(version) + "-" + random_suffix();
  const fs::path final_folder = layout.versions() / name;
  // Entries are written by absolute path and no link may lie on the way: start from the
  // folder's real path, since the data folder itself may sit below a linked home.
  std::error_code ec;
  fs::path real_staging = fs::canonical(staging, ec);
  Status step = ec ? fail(staging + ": " + ec.message()) : unpack(package, real_staging);
  if (step) step = check_executable(staging);
  if (step) step = sync_tree(staging);
  if (!step) {
    fs::remove_all(staging, ec);
    return fail(step.error());
  }
  if (::rename(staging.c_str(), final_folder.c_str()) != 0) {
    int error_number = errno;
    fs::remove_all(staging, ec);
    return fail(final_folder.string() + ": " + os_error_text(error_number));
  }
  step = sync_path(layout.versions(), true);
  if (step) step = point_current_at(layout, name);
  if (!step) {
    fs::remove_all(final_folder, ec);
    return fail(step.error());
  }
  return final_folder;
}

void prune_versions(const InstallLayout& layout, const fs::path& running_folder) {
  std::error_code ec;
  fs::path chosen = fs::read_symlink(layout.current(), ec).filename();
  if (ec) return;  // without a known current folder nothing is safe to remove
  for (auto it = fs::directory_iterator(layout.versions(), ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    auto name = it->path().filename();
    if (name == chosen || name == running_folder.filename()) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace mv::update
