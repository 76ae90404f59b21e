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
#include <vector>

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

// Every file and folder reaches the disk before the folder gets its final name.
Status sync_tree(const fs::path& top, const InstallIo& io) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type == fs::file_type::regular || type == fs::file_type::directory)
      if (auto s = io.sync(it->path()); !s) return s;
  }
  if (ec) return fail(top.string() + ": " + ec.message());
  return io.sync(top);
}

std::string cannot_remove(const fs::path& path, const std::string& reason) {
  return "cannot remove " + path.string() + ": " + reason;
}

// Folders are made accessible before their contents go: a package may have held read-only
// ones. Appends a text for everything that stays.
void remove_tree(const fs::path& path, std::vector<std::string>& failures) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) failures.push_back(cannot_remove(path, os_error_text(errno)));
    return;
  }
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(path.c_str()) != 0) failures.push_back(cannot_remove(path, os_error_text(errno)));
    return;
  }
  if ((info.st_mode & 0700) != 0700) ::chmod(path.c_str(), 0700);
  const std::size_t failed_before = failures.size();
  std::vector<fs::path> children;
  std::error_code ec;
  for (auto it = fs::directory_iterator(path, ec); !ec && it != fs::end(it); it.increment(ec))
    children.push_back(it->path());
  if (ec) failures.push_back(cannot_remove(path, ec.message()));
  for (const auto& child : children) remove_tree(child, failures);
  if (::rmdir(path.c_str()) != 0 && failures.size() == failed_before)
    failures.push_back(cannot_remove(path, os_error_text(errno)));
}

// The folder an install builds goes again unless the install commits.
class StagingGuard {
 public:
  explicit StagingGuard(fs::path folder) : folder_(std::move(folder)) {}
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;
  ~StagingGuard() {
    if (committed_) return;
    std::vector<std::string> ignored;  // a leftover is pruned later
    remove_tree(folder_, ignored);
  }
  void renamed_to(fs::path folder) { folder_ = std::move(folder); }
  void commit() { committed_ = true; }

 private:
  fs::path folder_;
  bool committed_ = false;
};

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

// Blocks beyond the entry's declared size would escape the size cap, which counts those.
Status copy_data(archive* in, archive* out, std::uint64_t declared_size) {
  for (;;) {
    const void* block;
    size_t size;
    la_int64_t offset;
    int rc = archive_read_data_block(in, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return done();
    if (rc != ARCHIVE_OK)
      return fail(std::string("the package is damaged: ") + archive_error_string(in));
    if (offset < 0 || static_cast<std::uint64_t>(offset) + size > declared_size)
      return fail("the package is damaged: an entry holds more than its size");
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
    // A file's declared size, not the data the package carries: a sparse entry of a few
    // bytes would otherwise unpack to any size.
    std::uint64_t declared = 0;
    if (archive_entry_filetype(entry) == AE_IFREG) {
      if (archive_entry_size(entry) < 0) return fail("the package is damaged: " + *path);
      declared = static_cast<std::uint64_t>(archive_entry_size(entry));
      if (declared > MAX_UNPACKED_BYTES - total)
        return fail("the package unpacks to more than it may");
      total += declared;
    }
    // Fixed modes: nothing set-id or writable by others, and no folder that its owner
    // cannot list or empty again.
    if (archive_entry_filetype(entry) == AE_IFDIR)
      archive_entry_set_perm(entry, 0755);
    else if (archive_entry_filetype(entry) == AE_IFREG)
      archive_entry_set_perm(entry, archive_entry_perm(entry) & S_IXUSR ? 0755 : 0644);
    archive_entry_set_pathname(entry, (folder / *path).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return fail(std::string("cannot write the update: ") + archive_error_string(out.get()));
    if (archive_entry_filetype(entry) == AE_IFREG)
      if (auto copied = copy_data(in.get(), out.get(), declared); !copied) return copied;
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

constexpr std::string_view CURRENT_LINK_PREFIX = ".current-";

// The link is made beside `current` and renamed over it: readers see the old or the new one.
// The rename is the install's commit.
Status point_current_at(const InstallLayout& layout, const std::string& folder_name) {
  auto temp = layout.root / (std::string(CURRENT_LINK_PREFIX) + random_suffix());
  auto target = fs::path("versions") / folder_name;
  if (::symlink(target.c_str(), temp.c_str()) != 0)
    return fail(temp.string() + ": " + os_error_text(errno));
  if (::rename(temp.c_str(), layout.current().c_str()) != 0) {
    int error_number = errno;
    ::unlink(temp.c_str());
    return fail(layout.current().string() + ": " + os_error_text(error_number));
  }
  return done();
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

Status sync_to_disk(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(path.string() + ": " + os_error_text(errno));
  int rc = ::fsync(fd);
  int error_number = errno;
  ::close(fd);
  if (rc != 0) return fail(path.string() + ": " + os_error_text(error_number));
  return done();
}

Result<fs::path> install_package(const InstallLayout& layout, std::string_view version,
                                 std::string_view package, const InstallIo& io) {
  if (sodium_init() < 0) return fail("the random source cannot start");
  std::string staging = (layout.versions() / (std::string(STAGING_PREFIX) + "XXXXXX")).string();
  if (::mkdtemp(staging.data()) == nullptr)
    return fail("cannot make a folder for the update in " + layout.versions().string() + ": " +
                os_error_text(errno));
  StagingGuard guard(staging);
  const std::string name = std::string(version) + "-" + random_suffix();
  const fs::path final_folder = layout.versions() / name;
  // Entries are written by absolute path and no link may lie on the way: start from the
  // folder's real path, since the data folder itself may sit below a linked home.
  std::error_code ec;
  fs::path real_staging = fs::canonical(staging, ec);
  Status step = ec ? fail(staging + ": " + ec.message()) : unpack(package, real_staging);
  if (step) step = check_executable(staging);
  if (step) step = io.try_program(fs::path(staging) / EXECUTABLE_NAME, version);
  if (step) step = sync_tree(staging, io);
  if (!step) return fail(step.error());
  if (::rename(staging.c_str(), final_folder.c_str()) != 0)
    return fail(final_folder.string() + ": " + os_error_text(errno));
  guard.renamed_to(final_folder);
  if (auto synced = io.sync(layout.versions()); !synced) return fail(synced.error());
  if (auto swapped = point_current_at(layout, name); !swapped) return fail(swapped.error());
  guard.commit();
  // Installed: every start from now on runs the new folder. A failed sync only means a
  // power cut could bring back the old link, whose folder is kept.
  if (auto synced = io.sync(layout.root); !synced)
    io.log("update installed, but the switch to it may not survive a power cut: " + synced.error());
  return final_folder;
}

std::vector<std::string> prune_versions(const InstallLayout& layout,
                                        const fs::path& running_folder) {
  std::vector<std::string> failures;
  std::error_code ec;
  fs::path chosen = fs::read_symlink(layout.current(), ec).filename();
  if (ec) return failures;  // without a known current folder nothing is safe to remove
  std::vector<fs::path> doomed;
  for (auto it = fs::directory_iterator(layout.versions(), ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    auto name = it->path().filename();
    if (name != chosen && name != running_folder.filename()) doomed.push_back(it->path());
  }
  if (ec)
    failures.push_back(
        cannot_remove("old versions in " + layout.versions().string(), ec.message()));
  // Links of an install cut short between making the link and renaming it.
  for (auto it = fs::directory_iterator(layout.root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::error_code kind;
    if (it->path().filename().string().starts_with(CURRENT_LINK_PREFIX) && it->is_symlink(kind))
      doomed.push_back(it->path());
  }
  if (ec) failures.push_back(cannot_remove("old links in " + layout.root.string(), ec.message()));
  for (const auto& path : doomed) remove_tree(path, failures);
  return failures;
}

}  // namespace mv::update
