#include "app/lifecycle.hpp"

#include <chrono>
#include <thread>

#include "app/named_windows.hpp"
#include "service/api_call.hpp"
#include "service/device_token.hpp"
#include "tray/tray_setup.hpp"
#include "update/auto_update.hpp"
#include "windows/cursor_poll.hpp"

namespace mv {
namespace {

bool has_device_token(App& app) {
  auto token = read_device_token(app);
  return token.ok() && token->has_value();
}

}  // namespace

Status setup_app(App& app) {
  auto& windows = app.platform.windows;
  // There is no Dock on Linux: the pet and visitor windows keep out of the task bar by their
  // own window flags, so the application needs no activation policy.
  if (auto tray = create_main_tray(app); !tray) return tray;
  log_unusable_api_client(app);
  for (auto label : {"pet", "visitor"}) {
    if (!windows.exists(label)) continue;
    (void)windows.set_visible_on_all_workspaces(label, true);
    (void)windows.set_ignore_cursor_events(label, true);
  }
  for (auto label : {"bind", "settings"}) {
    if (!windows.exists(label)) continue;
    (void)windows.on_close_requested(label,
                                     [app, label]() mutable { hide_on_close_request(app, label); });
  }
  if (!has_device_token(app)) std::thread(open_bind_window_later, app).detach();
  std::thread(cursor_poll_loop, app).detach();
  std::thread(update::auto_update_loop, app).detach();
  return done();
}

void hide_on_close_request(App& app, std::string_view label) {
  (void)app.platform.windows.hide(label);
}

void on_second_instance(App& app, const std::vector<std::string>&, const std::string&) {
  (void)show_named_window(app, has_device_token(app) ? "settings" : "bind");
}

void open_bind_window_later(App app) {
  std::this_thread::sleep_for(std::chrono::milliseconds(BIND_WINDOW_DELAY_MS));
  (void)show_named_window(app, "bind");
}

}  // namespace mv
