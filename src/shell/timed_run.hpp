#pragma once
// Runs a program to completion under a time limit and collects what it writes.
#include <chrono>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace mv::shell {

struct RunOutcome {
  int wait_status = 0;  // as waitpid reports it
  std::string output;   // stdout and stderr together, cut at the limit given
};

// Starts argv[0] (a path) with argv, this process's environment plus extra_environment
// ("NAME=value", replacing a variable of the same name), stdin from /dev/null and no other
// descriptor of ours. Waits for it to end; past time_limit it is killed and the run fails.
Result<RunOutcome> run_with_time_limit(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& extra_environment,
                                       std::chrono::milliseconds time_limit,
                                       std::size_t max_output_bytes);

}  // namespace mv::shell
