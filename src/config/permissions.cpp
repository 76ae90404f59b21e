#include "config/permissions.hpp"

namespace mv {

bool CommandPermissionTable::permits(std::string_view, std::string_view, bool) const {
  return false;
}

CommandPermissionTable build_permission_table() { return {}; }

std::string build_security_policy() { return {}; }

std::string page_security_policy(std::string_view policy, const std::vector<std::string>&) {
  return std::string(policy);
}

}  // namespace mv
