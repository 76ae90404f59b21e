#include "shell/tray_accelerator.hpp"

#include <algorithm>
#include <cctype>

namespace mv::shell {
namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool add_modifier(Accelerator& out, std::string_view name) {
  for (auto control : {"CmdOrCtrl", "CommandOrControl", "Ctrl", "Control", "Cmd", "Command"})
    if (same_ignoring_case(name, control)) return out.control = true;
  for (auto alt : {"Alt", "Option"})
    if (same_ignoring_case(name, alt)) return out.alt = true;
  if (same_ignoring_case(name, "Shift")) return out.shift = true;
  for (auto super : {"Super", "Meta"})
    if (same_ignoring_case(name, super)) return out.super = true;
  return false;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view notation) {
  // The key is whatever follows the last separator, so "CmdOrCtrl++" means the plus key.
  auto bad = [&] { return fail("unknown accelerator \"" + std::string(notation) + "\""); };
  std::size_t key_at = notation.ends_with("++") ? notation.size() - 1 : notation.rfind('+') + 1;
  Accelerator out;
  out.key = std::string(notation.substr(key_at));
  if (out.key.empty()) return bad();
  if (key_at == 0) return out;
  // Every part before the key must name a modifier; an empty part ("Ctrl++Q") does not.
  std::string_view modifiers = notation.substr(0, key_at - 1);
  for (std::size_t start = 0;;) {
    auto plus = modifiers.find('+', start);
    if (!add_modifier(out, modifiers.substr(start, plus - start))) return bad();
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return out;
}

}  // namespace mv::shell
