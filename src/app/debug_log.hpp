#pragma once
// pet.log: the one diagnostic record, one line per call from the pet window.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "common/result.hpp"

namespace mv {

inline constexpr std::size_t LOG_LINE_MAX_CHARS = 300;
inline constexpr std::uintmax_t LOG_FILE_MAX_BYTES = 1048576;

// "<ms> <line cut to 300 code points>\n"; nothing in the line is escaped.
std::string log_record(std::int64_t epoch_ms, std::string_view line);

Result<nlohmann::ordered_json> debug_log(App& app, std::string_view line);

}  // namespace mv
