#include "app/commands.hpp"

namespace mv {

std::vector<CommandSpec> service_commands() { return {}; }

}  // namespace mv
