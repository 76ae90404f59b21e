#pragma once
// What the pet window tells the tray: everything the menu, tooltip and picture are built from.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "common/result.hpp"

namespace mv {

struct TrayState {
  std::string name;
  std::string status;
  std::uint32_t unread = 0;
  std::uint64_t dnd_until = 0;  // epoch milliseconds; 0 = none
  bool bound = false;
  std::string update;  // version on offer; empty = none

  bool operator==(const TrayState&) const = default;
};

// Reads the record from an object (exact keys, others skipped, `update` optional) or from an
// array of 5 or 6 values in field order. Integers must be written as integers and fit their
// field. A repeated key never reaches here: the strict JSON reader refuses the whole text.
// The failure text says what was wrong.
Result<TrayState> read_tray_state(const nlohmann::ordered_json& value);

}  // namespace mv
