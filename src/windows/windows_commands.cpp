#include "app/commands.hpp"

namespace mv {

std::vector<CommandSpec> windows_commands() { return {}; }

}  // namespace mv
