#include "config/permissions.hpp"

#include <algorithm>
#include <sstream>

#include "build_settings.hpp"

namespace mv {
namespace {

// Every page of the program runs in one of these windows; no other label is granted anything.
const std::vector<std::string> PAGE_WINDOWS = {"bind", "pet", "settings", "visitor"};

// The pages use only listen and emit through js/native.js; nothing that moves, shows or hides
// a window is granted, since the pages do that through the program's own commands.
const char* const EVENT_COMMANDS[] = {"event|listen", "event|unlisten", "event|emit",
                                      "event|emit_to"};

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

std::string directive(std::string_view name, const std::vector<std::string>& sources) {
  return std::string(name) + " " + join(sources, " ");
}

}  // namespace

bool CommandPermissionTable::permits(std::string_view identifier, std::string_view window_label,
                                     bool local_page) const {
  const auto found = allowed.find(identifier);
  if (found == allowed.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(), [&](const PermissionGrant& g) {
    if (g.local_pages_only && !local_page) return false;
    return std::find(g.window_patterns.begin(), g.window_patterns.end(), window_label) !=
           g.window_patterns.end();
  });
}

CommandPermissionTable build_permission_table() {
  const PermissionGrant grant{true, PAGE_WINDOWS};
  CommandPermissionTable table;
  // The event commands come with two identical grants; the duplicate changes nothing.
  for (const char* identifier : EVENT_COMMANDS) table.allowed[identifier] = {grant, grant};
  return table;
}

std::string build_security_policy() {
  std::vector<std::string> image_sources = {"'self'", "data:"};
  for (auto& host : split_words(build::IMAGE_HOST_SOURCES)) image_sources.push_back(host);
  // The command channel is a script-message handler without a URL, so connect-src names no
  // channel source: only the page origin and the service.
  const std::vector<std::string> directives = {
      directive("default-src", {"'self'"}),
      directive("script-src", {"'self'"}),
      directive("style-src", {"'self'", "'unsafe-inline'"}),
      directive("img-src", image_sources),
      directive("connect-src", {"'self'", build::SERVICE_ORIGIN}),
  };
  return join(directives, "; ");
}

std::string page_security_policy(std::string_view policy, const std::vector<std::string>& hashes) {
  std::vector<std::string> directives;
  std::string_view rest = policy;
  while (!rest.empty()) {
    const auto end = rest.find(';');
    auto words = split_words(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (words.empty()) continue;
    if (words.front() == "script-src") {
      // After 'self' when it is there, else first: the order of sources is part of the policy.
      auto self = std::find(words.begin() + 1, words.end(), "'self'");
      auto at = self == words.end() ? words.begin() + 1 : self + 1;
      words.insert(at, hashes.begin(), hashes.end());
    }
    directives.push_back(join(words, " "));
  }
  return join(directives, "; ");
}

}  // namespace mv
