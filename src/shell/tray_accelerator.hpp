#pragma once
// Menu accelerators as the program writes them ("CmdOrCtrl+Alt+P", "CmdOrCtrl+,"), read
// into modifiers and one key. On Linux "CmdOrCtrl" (and "Cmd") is the Control key.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace mv::shell {

struct Accelerator {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::string key;  // one character, or a key name such as "F5"

  bool operator==(const Accelerator&) const = default;
};

Result<Accelerator> parse_accelerator(std::string_view notation);

}  // namespace mv::shell
