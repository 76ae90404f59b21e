#pragma once
// The bind and settings windows: created hidden at start, only ever shown and hidden.
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/app.hpp"
#include "common/result.hpp"

namespace mv {

// Shows and focuses the bind or settings window, then tells every page "<label>-window-shown".
// Safe from any thread: the window shell carries the work out on the main thread.
Status show_named_window(App& app, std::string_view label);

Result<nlohmann::ordered_json> open_window(App& app, std::string_view label);
Result<nlohmann::ordered_json> close_window(App& app, std::string_view label);

}  // namespace mv
