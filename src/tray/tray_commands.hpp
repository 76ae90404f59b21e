#pragma once
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "common/result.hpp"
#include "tray/tray_state.hpp"

namespace mv {

// Rebuilds menu, tooltip and picture of the icon `main` from info alone; null when there is
// no such icon. Stops at the first failing step, keeping what that step would have replaced.
Result<nlohmann::ordered_json> tray_update(App& app, const TrayState& info);

}  // namespace mv
