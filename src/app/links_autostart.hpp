#pragma once
// Launch at login and opening the product's own web pages in the user's browser.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "common/result.hpp"

namespace mv {

// true when url begins, byte for byte, with the web site's or the service's origin + "/".
bool is_own_site_url(std::string_view url);

Result<nlohmann::ordered_json> autostart_get(App& app);
Result<nlohmann::ordered_json> autostart_set(App& app, bool enabled);
Result<nlohmann::ordered_json> open_url(App& app, const std::string& url);

}  // namespace mv
