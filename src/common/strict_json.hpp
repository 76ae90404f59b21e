#pragma once
// JSON text to a value, refusing an object that names one key twice anywhere in the text:
// a repeated key would otherwise silently keep only one of the values. Nesting deeper than
// MAX_JSON_DEPTH is refused while reading: copying, printing and freeing a value recurse over
// it, and a page could otherwise overflow the stack with a few hundred kilobytes of brackets.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.hpp"

namespace mv {

inline constexpr std::size_t MAX_JSON_DEPTH = 512;

Result<nlohmann::ordered_json> parse_strict_json(std::string_view text);

}  // namespace mv
