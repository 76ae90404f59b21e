#pragma once
// One instance per user: the first process holds a lock and listens on a socket in the user's
// runtime folder; a later one hands over its arguments and working directory and exits.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace mv::shell {

using SecondInstanceCallback =
    std::function<void(std::vector<std::string> args, std::string working_dir)>;

enum class InstanceRole { primary, handed_over };

// primary: this process is the one instance; callback runs on the listener's thread for each
// later launch. handed_over: another instance got the arguments; this process should exit 0.
Result<InstanceRole> claim_single_instance(const std::filesystem::path& runtime_dir,
                                           const std::string& app_identifier,
                                           const std::vector<std::string>& args,
                                           SecondInstanceCallback callback);

// Hands a launch to the running instance without ever becoming one: true when an instance
// took it, false when none runs.
Result<bool> hand_over_if_running(const std::filesystem::path& runtime_dir,
                                  const std::string& app_identifier,
                                  const std::vector<std::string>& args);

}  // namespace mv::shell
