/*
 * Cuts version text at its dots and reads each piece strictly, so that versions compare as
 * numbers, major first, and no version has two accepted spellings.
 */
#include "update/version.hpp"

#include <string>

#include "common/text.hpp"

namespace mv::update {
namespace {

constexpr std::size_t MAX_DIGITS = 9;    // fits std::uint32_t
constexpr std::size_t SHOWN_CHARS = 40;  // of a rejected version, in its error text

bool parse_number(std::string_view part, std::uint32_t& out) {
  if (part.empty() || part.size() > MAX_DIGITS) return false;
  if (part.size() > 1 && part.front() == '0') return false;
  std::uint32_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  out = value;
  return true;
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  Version v;
  std::uint32_t* fields[] = {&v.major, &v.minor, &v.patch};
  std::string_view rest = text;
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    bool last = i == 2;
    if (last != (dot == std::string_view::npos) || !parse_number(rest.substr(0, dot), *fields[i]))
      return fail("not a plain MAJOR.MINOR.PATCH version: \"" +
                  cut_code_points(to_valid_utf8(text), SHOWN_CHARS) + "\"");
    rest = last ? std::string_view() : rest.substr(dot + 1);
  }
  return v;
}

}  // namespace mv::update
