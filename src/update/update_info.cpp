/*
 * Builds the record of an offer and turns it into JSON for the pages, cutting long notes by code
 * points so that no character is split.
 */
#include "update/update_info.hpp"

#include "common/text.hpp"

namespace mv::update {

UpdateInfo make_update_info(const std::string& version, const std::optional<std::string>& notes,
                            const std::string& current) {
  return {version, notes ? cut_code_points(*notes, UPDATE_NOTES_MAX_CHARS) : std::string(),
          current};
}

nlohmann::ordered_json serialize_update_info(const UpdateInfo& info) {
  // ordered_json keeps the order of insertion.
  nlohmann::ordered_json out;
  out["version"] = info.version;
  out["notes"] = info.notes;
  out["current"] = info.current;
  return out;
}

}  // namespace mv::update
