#pragma once
// The per-user install: <root>/versions/<version>-<random>/ holds one version, and the relative
// link <root>/current names the one that starts. An update unpacks into a new folder and swaps
// the link in one rename, so a failure at any step leaves the installed program as it was.
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.hpp"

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

// Unpacks a .tar.gz package held in memory into a new version folder and points `current`
// at it. Returns the new folder.
Result<std::filesystem::path> install_package(const InstallLayout& layout, std::string_view version,
                                              std::string_view package);

// Removes every version folder but the one `current` names and the running one (left-over
// staging folders included). Failures are left for the next start.
void prune_versions(const InstallLayout& layout, const std::filesystem::path& running_folder);

}  // namespace mv::update
