#include "update/update_commands.hpp"

#include "app/commands.hpp"
#include "update/update_info.hpp"
#include "update/update_runtime.hpp"

namespace mv {
namespace {

using update::update_runtime;

constexpr const char UP_TO_DATE[] = "已是最新版本";
constexpr const char INSTALL_BUSY[] =
    "an update is being installed already; try again when it is done";

void emit_progress(App& app, const char* stage) {
  (void)app.platform.windows.emit("update-progress", json(stage));
}

// Never waits for an install that runs: `current` changes in one rename, so it names a whole
// version folder at any moment, and an install cut short by the restart leaves only a staging
// folder for the next start to remove.
Result<json> restart_into_current() {
  auto& runtime = update_runtime();
  auto restarted = runtime.restart(runtime.restart_target());
  return fail(restarted.ok() ? std::string("the program did not restart") : restarted.error());
}

auto offer_info(const update::Offer& o) {
  return update::serialize_update_info(update::make_update_info(o.version, o.notes, o.current));
}

struct Checked {
  update::Updater updater;
  std::optional<update::Offer> offer;  // none: nothing newer
};

// Each call builds its own updater and checks anew; nothing is kept between calls.
Result<Checked> build_and_check(App& app) {
  auto updater = update::build_updater(app);
  if (!updater) return fail(updater.error());
  auto offer = updater->check();
  if (!offer) return fail(offer.error());
  return Checked{std::move(*updater), std::move(*offer)};
}

}  // namespace

Result<json> update_check(App& app) {
  auto checked = build_and_check(app);
  if (!checked) return fail(checked.error());
  if (!checked->offer) return json(nullptr);
  return json(offer_info(*checked->offer));
}

Result<json> update_install(App& app) {
  auto checked = build_and_check(app);
  if (!checked) return fail(checked.error());
  if (!checked->offer) return json(UP_TO_DATE);
  auto& updater = checked->updater;
  const auto& offer = *checked->offer;
  // A copy that cannot be replaced downloads nothing.
  if (auto possible = updater.can_install(); !possible) return fail(possible.error());
  // Refused rather than waited for: a worker blocked here could hold up the very tasks the
  // running install (the auto-update thread's) waits on.
  {
    std::unique_lock one_install(update_runtime().install, std::try_to_lock);
    if (!one_install.owns_lock()) return fail(INSTALL_BUSY);
    emit_progress(app, "downloading");
    auto package = updater.download(offer);
    if (!package) return fail(package.error());
    if (auto verified = updater.verify(offer, *package); !verified) return fail(verified.error());
    if (auto installed = updater.install(offer, *package); !installed)
      return fail(installed.error());
  }
  emit_progress(app, "installed");
  auto restarted = restart_into_current();
  // Installed all the same: the pages can offer the restart that did not happen here.
  (void)app.platform.windows.emit("update-ready", offer_info(offer));
  return restarted;
}

Result<json> update_auto_set(App& app, bool enabled) {
  app.state->auto_update.store(enabled);
  return json(nullptr);
}

// Restarts into whatever `current` names, at once, even while an install runs.
Result<json> update_apply(App&) {
  return restart_into_current();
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
