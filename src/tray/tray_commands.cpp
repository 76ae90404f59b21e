#include "app/commands.hpp"

namespace mv {

std::vector<CommandSpec> tray_commands() { return {}; }

}  // namespace mv
