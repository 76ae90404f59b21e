#pragma once
// The XDG base-directory rules behind resolve_dirs, apart from the process environment so
// they can be checked with any environment.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/result.hpp"
#include "shell/services.hpp"

namespace mv::shell {

// Value of an environment variable, or nullptr when unset.
using EnvLookup = std::function<const char*(const char*)>;

// Folders from the variables, each unset, empty or relative one replaced by its default under
// home. runtime is empty when XDG_RUNTIME_DIR is not usable (the caller provides a fallback).
Dirs dirs_from_environment(const EnvLookup& env, const std::filesystem::path& home,
                           const std::string& app_identifier);

// <parent>/runtime-<uid>, created 0700 or checked to be a real directory of uid and made
// 0700; refused when it is a link or belongs to someone else.
Result<std::filesystem::path> private_runtime_dir(const std::filesystem::path& parent, uid_t uid);
// dir itself, created 0700 or checked and made 0700 by the same rules.
Result<std::filesystem::path> private_dir(const std::filesystem::path& dir, uid_t uid);

}  // namespace mv::shell
