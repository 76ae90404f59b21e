#pragma once
// What an update package may hold: plain files, folders and links that stay inside the
// package's own folder. Pure rules, applied to every entry before anything is written.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace mv::update {

// The entry's path relative to the package folder, with "." parts and repeated slashes
// removed; "" for the folder itself. Refuses absolute paths and any ".." part.
Result<std::string> checked_entry_path(std::string_view path);

// A symbolic link at entry_path (already checked) pointing at target must stay inside the
// folder: relative and without ".." parts.
Status check_link_target(std::string_view entry_path, std::string_view target);

}  // namespace mv::update
