#pragma once
// The application menu's entry and icons that the per-user install writes from a version
// folder (its mivora-pet.desktop and icons/<size>.png):
//   <data_home>/applications/<app_identifier>.desktop
//   <data_home>/icons/hicolor/<size>/apps/<app_identifier>.png
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace mv::shell {

// The installed form of a packaged entry: each Exec runs the given program (its arguments
// kept) and the Icon is the themed name. None when the program's path cannot be written.
std::optional<std::string> installed_entry_text(std::string_view packaged, std::string_view program,
                                                std::string_view icon_name);

// Rewrites the entry and the icons that differ from the version folder's. Nothing is written
// when no entry is installed: the user removed it, or this copy was never installed so.
Status refresh_menu_entry(const std::filesystem::path& data_home, const std::string& app_identifier,
                          const std::filesystem::path& version_folder,
                          const std::filesystem::path& program);

}  // namespace mv::shell
