#pragma once
// Which of the window shell's own page commands a page may call. The shell's own commands are
// the event group only; every other shell identifier is refused.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

struct PermissionGrant {
  bool local_pages_only = true;
  std::vector<std::string> window_patterns;
};

struct CommandPermissionTable {
  // Shell command identifier ("event|listen") to its grants.
  std::map<std::string, std::vector<PermissionGrant>, std::less<>> allowed;

  bool permits(std::string_view identifier, std::string_view window_label, bool local_page) const;
};

CommandPermissionTable build_permission_table();

// The content security policy without script hashes.
std::string build_security_policy();

// The header value sent with one page: script-src extended by the script hashes and the
// page's own inline-script hashes (none here).
std::string page_security_policy(std::string_view policy, const std::vector<std::string>& hashes);

}  // namespace mv
