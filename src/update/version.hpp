#pragma once
// Plain MAJOR.MINOR.PATCH versions: the only form the manifest and the build may carry.
#include <compare>
#include <cstdint>
#include <string_view>

#include "common/result.hpp"

namespace mv::update {

struct Version {
  std::uint32_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};

// Three dot-separated decimal numbers without signs, blanks, leading zeros or suffixes; a
// pre-release or build tag is an error, so a malformed offer never reads as "nothing newer".
Result<Version> parse_version(std::string_view text);

}  // namespace mv::update
