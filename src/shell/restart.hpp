#pragma once
// Restart by replacing the process image: same pid, nothing of the old image left open.
#include <filesystem>

#include "common/result.hpp"

namespace mv::shell {

// The running program's file, as the kernel names it.
std::filesystem::path running_executable();

// Flushes output, marks every descriptor close-on-exec (the single-instance lock and socket
// included, so the new image is the one instance) and execs executable. Nothing is ended before
// the exec: the web engine's helper processes outlive it and the new image ends them. Returns
// only when executable cannot be run; then the program carries on as it was.
Status restart_program(const std::filesystem::path& executable);

// Called first in main: in an image started by restart_program, ends and reaps the old image's
// children (its web engine helpers), which would stay behind as strays of the new one. A
// program started any other way has no such children and is left alone.
void end_children_of_replaced_image();

}  // namespace mv::shell
