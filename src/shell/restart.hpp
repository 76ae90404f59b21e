#pragma once
// Restart by replacing the process image: same pid, nothing of the old image left open.
#include <filesystem>

#include "common/result.hpp"

namespace mv::shell {

// The running program's file, as the kernel names it.
std::filesystem::path running_executable();

// Flushes output, ends the web engine's helper processes, marks every descriptor
// close-on-exec (the single-instance lock and socket included, so the new image is the one
// instance) and execs executable. Returns only when executable cannot be run; then nothing
// has been changed.
Status restart_program(const std::filesystem::path& executable);

}  // namespace mv::shell
