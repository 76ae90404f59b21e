#pragma once
// Before an unpacked program becomes `current` it shows that it runs on this machine: a
// package built for another machine, or one whose program misses a shared library, would
// otherwise be installed and then fail at every start. The trial run stops at the top of
// main, before any display is opened, and answers with the program's version.
#include <chrono>
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace mv::update {

// Set in the environment of the trial run only; the installer is its one user.
inline constexpr char TRIAL_RUN_VARIABLE[] = "MV_INSTALL_TRIAL_RUN";
// Loading the libraries takes a fraction of a second; this leaves room for a busy machine.
inline constexpr std::chrono::milliseconds TRIAL_RUN_TIME_LIMIT{10000};

// Called first in main: in a trial run, prints the version and ends the process.
void answer_trial_run();

// The file is an executable ELF of this process's class, byte order and machine.
Status check_built_for_this_machine(const std::filesystem::path& program);

// The above, then a trial run that must end in time, successfully, naming version.
Status prove_program_runs(const std::filesystem::path& program, std::string_view version);

}  // namespace mv::update
