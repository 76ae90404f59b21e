#include "app/commands.hpp"

namespace mv {

std::vector<CommandSpec> app_commands() { return {}; }

}  // namespace mv
