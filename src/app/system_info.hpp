#pragma once
// What computer and which program version the pages run on.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "common/result.hpp"

namespace mv {

inline constexpr std::size_t HOST_NAME_MAX_CHARS = 20;
inline constexpr std::size_t OS_VERSION_MAX_CHARS = 32;

// The operating system's facts as read, before any cutting.
struct SystemFacts {
  std::string os_version;                // os-release VERSION_ID, else the kernel release
  std::optional<std::string> host_name;  // none when it could not be read
};

// The name without every trailing ".local" (case-sensitive); a view into the same text.
std::string_view trim_local_suffix(std::string_view name);

// The value of key in os-release text, shell quoting removed; none when the key is absent.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);

SystemFacts read_system_facts();

// The reply from facts already read: os, os_version, app_version, host_name.
nlohmann::ordered_json system_info_reply(const SystemFacts& facts, std::string_view app_version);

Result<nlohmann::ordered_json> system_info(App& app);

}  // namespace mv
