#include "update/archive_rules.hpp"

#include <vector>

namespace mv::update {
namespace {

std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return parts;
}

}  // namespace

Result<std::string> checked_entry_path(std::string_view path) {
  if (path.empty()) return fail("the package holds an entry without a name");
  if (path.front() == '/') return fail("the package holds an absolute path: " + std::string(path));
  std::string out;
  for (auto part : parts_of(path)) {
    if (part == "..") return fail("the package holds a path with \"..\": " + std::string(path));
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

Status check_link_target(std::string_view entry_path, std::string_view target) {
  // Only downward targets: a ".." can climb out through another link that a lexical walk
  // would take for a plain folder, while a chain of downward links stays inside.
  bool climbs = false;
  for (auto part : parts_of(target)) climbs = climbs || part == "..";
  if (target.empty() || target.front() == '/' || climbs)
    return fail("the package holds a link out of its folder: " + std::string(entry_path) + " -> " +
                std::string(target));
  return done();
}

}  // namespace mv::update
