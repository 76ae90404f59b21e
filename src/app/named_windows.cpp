#include "app/named_windows.hpp"

#include <string>

namespace mv {
namespace {

constexpr const char* UNKNOWN_WINDOW = "未知窗口";
constexpr const char* MISSING_WINDOW = "窗口不存在";

// The pet and visitor windows manage themselves; pages may only reach these two.
bool is_named_window(std::string_view label) { return label == "bind" || label == "settings"; }

}  // namespace

Status show_named_window(App& app, std::string_view label) {
  if (!is_named_window(label)) return fail(UNKNOWN_WINDOW);
  auto& windows = app.platform.windows;
  if (!windows.exists(label)) return fail(MISSING_WINDOW);
  if (auto shown = windows.show(label); !shown) return shown;
  if (auto focused = windows.focus(label); !focused) return focused;
  // The page reloads what it shows on this event; a lost event only costs that refresh.
  (void)windows.emit(std::string(label) + "-window-shown", nullptr);
  return done();
}

Result<nlohmann::ordered_json> open_window(App& app, std::string_view label) {
  if (auto shown = show_named_window(app, label); !shown) return fail(shown.error());
  return nlohmann::ordered_json();
}

Result<nlohmann::ordered_json> close_window(App& app, std::string_view label) {
  if (!is_named_window(label)) return fail(UNKNOWN_WINDOW);
  auto& windows = app.platform.windows;
  // Nothing to hide is not an error here: the caller only wants the window gone.
  if (!windows.exists(label)) return nlohmann::ordered_json();
  if (auto hidden = windows.hide(label); !hidden) return fail(hidden.error());
  return nlohmann::ordered_json();
}

}  // namespace mv
