#pragma once
// The one road from the pages to the service: adds the installation id, the device token and
// the fixed headers, sends one HTTPS request and hands back status and body text.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace mv {

inline constexpr std::string_view API_PATH_PREFIX = "/api/desktopPet/";
inline constexpr std::size_t API_PATH_MAX_BYTES = 1200;
inline constexpr std::size_t API_BODY_MAX_BYTES = 65536;
inline constexpr int API_TIMEOUT_S = 20;
// Far above any reply of the service; a larger one is a failed request, not a memory hog.
inline constexpr std::size_t API_REPLY_MAX_BYTES = 4 * 1024 * 1024;

bool is_api_path(std::string_view path);

// The HTTPS client every request of the service is sent with.
shell::HttpsClientOptions api_client_options(const App& app);

// Run once at start: a client that cannot be made (say, the HTTPS library refuses one of its
// settings) would fail every request alike with nothing but a network error to show for it, so
// the diagnostic log says why.
void log_unusable_api_client(App& app);

// {"status": ..., "body": ...} whatever the status; a rejection text otherwise.
Result<nlohmann::ordered_json> api_call(App& app, const std::string& method,
                                        const std::string& path,
                                        const std::optional<std::string>& body);

}  // namespace mv
