#pragma once
// Commands that let the pages see and change the stored device token.
#include <nlohmann/json.hpp>
#include <string>

#include "app/app.hpp"

namespace mv {

// The token as a string, null when none.
Result<nlohmann::ordered_json> token_get(App& app);
// Rejects anything but 64 hex digits with "令牌格式不对" and stores nothing then.
Result<nlohmann::ordered_json> token_set(App& app, const std::string& token);
// Clearing a token that does not exist succeeds.
Result<nlohmann::ordered_json> token_clear(App& app);

}  // namespace mv
