#pragma once
// JSON text to a value, refusing an object that names one key twice anywhere in the text:
// a repeated key would otherwise silently keep only one of the values.
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.hpp"

namespace mv {

Result<nlohmann::ordered_json> parse_strict_json(std::string_view text);

}  // namespace mv
