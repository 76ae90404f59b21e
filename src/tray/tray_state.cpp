/*
 * Turns parsed JSON into a TrayState, or into a failure text at the first problem found.
 * read_tray_state picks read_object or read_array by the value's shape; both fill a fresh record
 * through read_field, so the same checks apply to either form and a half-filled record is never
 * returned.
 */
#include "tray/tray_state.hpp"

#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace mv {
namespace {

using json = nlohmann::ordered_json;

// The order is part of the format: an index here is also the array position and the case number in
// read_field, and `update` must stay last because both readers treat the last field as the
// optional one.
constexpr std::array<std::string_view, 6> FIELDS{"name", "status", "unread", "dnd_until", "bound",
                                                 "update"};

Failure wrong(std::string_view field, std::string_view expected) {
  return fail("invalid value for `" + std::string(field) + "`: expected " + std::string(expected));
}

// Only integers written without a fraction or exponent are numbers here: the JSON reader keeps
// those apart from floating-point values, even whole ones such as 1.0.
std::optional<std::uint64_t> non_negative_integer(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Reached by integers stored as signed; the sign test comes before the conversion, so -1 gives
  // nullopt instead of a huge number.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::uint64_t>();
  return std::nullopt;
}

// Stores one field when the value is of its kind.
Status read_field(std::size_t field, const json& v, TrayState& out) {
  auto text = [&](std::string& into) -> Status {
    if (!v.is_string()) return wrong(FIELDS[field], "a string");
    into = v.get<std::string>();
    return done();
  };
  auto integer = [&](auto& into, std::string_view expected) -> Status {
    using T = std::remove_reference_t<decltype(into)>;
    auto n = non_negative_integer(v);
    // Checked before the cast, which would cut 4294967296 down to 0 for unread.
    if (!n || *n > std::numeric_limits<T>::max()) return wrong(FIELDS[field], expected);
    into = static_cast<T>(*n);
    return done();
  };
  switch (field) {
    case 0: return text(out.name);
    case 1: return text(out.status);
    case 2: return integer(out.unread, "an integer from 0 to 4294967295");
    case 3: return integer(out.dnd_until, "an integer from 0 to 18446744073709551615");
    case 4:
      if (!v.is_boolean()) return wrong(FIELDS[field], "true or false");
      out.bound = v.get<bool>();
      return done();
    default: return text(out.update);
  }
}

Result<TrayState> read_object(const json& object) {
  TrayState state;
  std::array<bool, FIELDS.size()> seen{};
  // Walks FIELDS, not the object, so unknown keys are never looked at. A bad value is reported
  // before a missing one: {"unread": -1} names `unread`, not `name`.
  for (std::size_t field = 0; field < FIELDS.size(); ++field) {
    auto it = object.find(FIELDS[field]);
    if (it == object.end()) continue;
    if (auto read = read_field(field, *it, state); !read) return fail(read.error());
    seen[field] = true;
  }
  // Every field but `update` must be there; the first missing one is named.
  for (std::size_t field = 0; field + 1 < FIELDS.size(); ++field)
    if (!seen[field]) return fail("missing field `" + std::string(FIELDS[field]) + "`");
  return state;
}

Result<TrayState> read_array(const json& array) {
  // With five values the loop below never reaches index 5, and update stays empty.
  if (array.size() < 5 || array.size() > 6)
    return fail("expected an array of 5 or 6 values, got " + std::to_string(array.size()));
  TrayState state;
  for (std::size_t field = 0; field < array.size(); ++field)
    if (auto read = read_field(field, array[field], state); !read) return fail(read.error());
  return state;
}

}  // namespace

Result<TrayState> read_tray_state(const json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  return fail("expected a tray state record (an object or an array)");
}

}  // namespace mv
