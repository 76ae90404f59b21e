#pragma once
// Text helpers that count Unicode code points, never bytes, so a cut never splits a character.
#include <cstddef>
#include <string>
#include <string_view>

namespace mv {

// The first max_chars code points of valid UTF-8 text.
std::string cut_code_points(std::string_view utf8, std::size_t max_chars);

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences replaced by U+FFFD, as a lossy decoder would.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace mv
