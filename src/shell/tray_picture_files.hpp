#pragma once
// Tray pictures as PNG files in a private folder, for icon hosts that load pictures by name.
#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "shell/png_image.hpp"

namespace mv::shell {

// Makes the folder private to this user (0700) and clears pictures an earlier run left.
Status prepare_picture_folder(const std::filesystem::path& folder);

// Writes the picture as "<name>.png" and returns the name. The name follows the content, so a
// changed picture gets a new name (hosts cache by name) and an unchanged one is not rewritten.
Result<std::string> store_picture(const std::filesystem::path& folder, const RgbaImage& picture);

}  // namespace mv::shell
