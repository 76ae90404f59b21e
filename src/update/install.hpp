#pragma once
// The per-user install: <root>/versions/<version>-<random>/ holds one version, and the relative
// link <root>/current names the one that starts. An update unpacks into a new folder and swaps
// the link in one rename, so a failure at any step leaves the installed program as it was.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "update/program_trial.hpp"

namespace mv::update {

inline constexpr std::string_view EXECUTABLE_NAME = "mivora-pet";
inline constexpr std::uint64_t MAX_UNPACKED_BYTES = 1024ull * 1024 * 1024;
inline constexpr std::size_t MAX_PACKAGE_ENTRIES = 10000;

struct InstallLayout {
  std::filesystem::path root;
  std::filesystem::path versions() const { return root / "versions"; }
  std::filesystem::path current() const { return root / "current"; }
  // What launchers, login start and the restart run: never a version folder.
  std::filesystem::path stable_executable() const { return current() / EXECUTABLE_NAME; }
};

// The layout that executable (a resolved path, as /proc/self/exe names it) belongs to: it is
// <root>/versions/<name>/mivora-pet and <root>/current is a link. None for a build folder.
std::optional<InstallLayout> layout_of(const std::filesystem::path& executable);

// Writes one file or folder through to the disk.
Status sync_to_disk(const std::filesystem::path& path);

// What an install asks of the machine beyond writing files; tests put in their own.
struct InstallIo {
  std::function<Status(const std::filesystem::path&)> sync = sync_to_disk;
  // Whether the unpacked program runs here and is the offered version.
  std::function<Status(const std::filesystem::path& program, std::string_view version)>
      try_program = prove_program_runs;
  // A line for the log: what went wrong after the install had already happened.
  std::function<void(const std::string&)> log = [](const std::string&) {};
};

// Unpacks a .tar.gz package held in memory into a new version folder and points `current`
// at it. Returns the new folder. Pointing `current` at it is the one commit: a failure
// before it leaves nothing behind, nothing is removed after it.
Result<std::filesystem::path> install_package(const InstallLayout& layout, std::string_view version,
                                              std::string_view package, const InstallIo& io = {});

// Removes every version folder but the one `current` names and the running one, left-over
// staging folders and links of an install that was cut short. Returns a text for each thing
// it could not remove; the next prune tries again.
std::vector<std::string> prune_versions(const InstallLayout& layout,
                                        const std::filesystem::path& running_folder);

}  // namespace mv::update
