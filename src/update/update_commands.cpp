#include "app/commands.hpp"
#include "update/update_commands.hpp"
#include "update/update_info.hpp"
#include "update/update_runtime.hpp"

namespace mv {
namespace {

using update::update_runtime;

constexpr const char UP_TO_DATE[] = "已是最新版本";

void emit_progress(App& app, const char* stage) {
  (void)app.platform.windows.emit("update-progress", json(stage));
}

// Called with the install lock held, so no install can begin under the restart.
Result<json> restart_holding_lock() {
  auto& runtime = update_runtime();
  auto restarted = runtime.restart(runtime.restart_target());
  return fail(restarted.ok() ? std::string("the program did not restart") : restarted.error());
}

}  // namespace

Result<json> update_check(App& app) {
  auto updater = update::build_updater(app);
  if (!updater) return fail(updater.error());
  auto offer = updater->check();
  if (!offer) return fail(offer.error());
  if (!*offer) return json(nullptr);
  const auto& o = **offer;
  return json(update::serialize_update_info(update::make_update_info(o.version, o.notes, o.current)));
}

Result<json> update_install(App& app) {
  auto updater = update::build_updater(app);
  if (!updater) return fail(updater.error());
  auto offer = updater->check();
  if (!offer) return fail(offer.error());
  if (!*offer) return json(UP_TO_DATE);
  // A copy that cannot be replaced downloads nothing.
  if (auto possible = updater->can_install(); !possible) return fail(possible.error());
  std::lock_guard one_install(update_runtime().install);
  emit_progress(app, "downloading");
  {
    auto package = updater->download(**offer);
    if (!package) return fail(package.error());
    if (auto verified = updater->verify(**offer, *package); !verified) return fail(verified.error());
    if (auto installed = updater->install(**offer, *package); !installed)
      return fail(installed.error());
  }
  emit_progress(app, "installed");
  return restart_holding_lock();
}

Result<json> update_auto_set(App& app, bool enabled) {
  app.state->auto_update.store(enabled);
  return json(nullptr);
}

// Waits for an install that is running, then restarts into whatever `current` names.
Result<json> update_apply(App&) {
  std::lock_guard wait_for_install(update_runtime().install);
  return restart_holding_lock();
}

std::vector<CommandSpec> update_commands() {
  return {
      {"update_check", Runs::async_task, [](App& app, const Args&) { return update_check(app); }},
      {"update_install", Runs::async_task,
       [](App& app, const Args&) { return update_install(app); }},
      {"update_auto_set", Runs::main_thread,
       [](App& app, const Args& args) { return update_auto_set(app, args.boolean("enabled")); }},
      {"update_apply", Runs::main_thread, [](App& app, const Args&) { return update_apply(app); }},
  };
}

}  // namespace mv
