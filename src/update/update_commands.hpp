#pragma once
// The update commands. update_install and update_apply do not answer on success: the process
// is replaced by the restarted program.
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "common/result.hpp"

namespace mv {

Result<nlohmann::ordered_json> update_check(App& app);
Result<nlohmann::ordered_json> update_install(App& app);
Result<nlohmann::ordered_json> update_auto_set(App& app, bool enabled);
Result<nlohmann::ordered_json> update_apply(App& app);

}  // namespace mv
