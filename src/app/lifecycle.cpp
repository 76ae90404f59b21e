#include "app/lifecycle.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/named_windows.hpp"
#include "service/api_call.hpp"
#include "service/device_token.hpp"
#include "tray/tray_menu_events.hpp"
#include "tray/tray_setup.hpp"
#include "update/auto_update.hpp"
#include "windows/cursor_poll.hpp"
#include "windows/window_stack.hpp"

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
    // Click-through until the page reports what it draws.
    (void)windows.set_input_area(label, shell::InputArea::input_rects);
  }
  for (auto label : {"bind", "settings"}) {
    if (!windows.exists(label)) continue;
    (void)windows.on_close_requested(label,
                                     [app, label]() mutable { hide_on_close_request(app, label); });
  }
  tell_window_changes(app);
  if (!has_device_token(app)) std::thread(open_bind_window_later, app).detach();
  std::thread(cursor_poll_loop, app).detach();
  std::thread(update::auto_update_loop, app).detach();
  return done();
}

void hide_on_close_request(App& app, std::string_view label) {
  (void)app.platform.windows.hide(label);
}

bool asks_to_quit(const std::vector<std::string>& args) {
  return args.size() > 1 && std::find(args.begin() + 1, args.end(), QUIT_ARGUMENT) != args.end();
}

void on_second_instance(App& app, const std::vector<std::string>& args, const std::string&) {
  // Where no tray is shown, the desktop entry's quit action is the way out: it ends the
  // program exactly as the tray's quit choice does.
  if (asks_to_quit(args)) handle_menu_event(app, "quit");
  (void)show_named_window(app, has_device_token(app) ? "settings" : "bind");
}

void open_bind_window_later(App app) {
  std::this_thread::sleep_for(std::chrono::milliseconds(BIND_WINDOW_DELAY_MS));
  (void)show_named_window(app, "bind");
}

}  // namespace mv
