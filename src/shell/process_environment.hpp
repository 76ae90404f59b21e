#pragma once
#include <string>
#include <vector>

namespace mv::shell {

// Some settings take effect only in a process that starts with them: the web engine's choice of
// allocator and the C library's number of malloc arenas are made before main runs. Called first
// in main: when they are missing it sets them and starts the same program again (same pid,
// same arguments); a user's own values are kept. If that fails the program goes on without.
void start_with_process_environment(char** argv);

// The names to take out of the environment of programs this one launches (a browser for a
// link): the settings it added for itself, so they get the environment it was started with.
std::vector<std::string> names_added_at_start();

}  // namespace mv::shell
