#pragma once
// The record that carries one offer to the pages.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace mv::update {

inline constexpr std::size_t UPDATE_NOTES_MAX_CHARS = 300;

struct UpdateInfo {
  std::string version;
  std::string notes;  // at most 300 code points; "" when the offer has none
  std::string current;
};

UpdateInfo make_update_info(const std::string& version, const std::optional<std::string>& notes,
                            const std::string& current);

// Keys in the order version, notes, current.
nlohmann::ordered_json serialize_update_info(const UpdateInfo& info);

}  // namespace mv::update
