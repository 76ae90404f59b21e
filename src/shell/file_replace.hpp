#pragma once
// Small whole-file reads and writes for files other programs read (desktop entries, icons).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace mv::shell {

// The whole file, or none when it does not exist.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

// Writes bytes (mode 0644) under a temporary name beside path and renames it over path, so a
// reader never sees a half-written file.
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace mv::shell
