#pragma once
// The installation id: made once, kept in `installation-id` in the data directory, sent with
// every service request.
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace mv {

inline constexpr std::size_t INSTALLATION_ID_MIN_LEN = 16;
inline constexpr std::size_t INSTALLATION_ID_MAX_LEN = 128;

// The id stored in the data directory, made and stored first when the file holds none.
// Concurrent first calls see one id.
Result<std::string> installation_id(App& app);

// The id a file's bytes hold after trimming white space, or empty when they hold none.
std::string stored_installation_id(std::string_view file_bytes);

}  // namespace mv
