#include "app/links_autostart.hpp"

#include "build_settings.hpp"

namespace mv {
namespace {

// The origin must be followed by "/": without it "https://host.evil.example" or a port
// after the host would pass.
bool begins_with_origin(std::string_view url, std::string_view origin) {
  return url.size() > origin.size() && url.starts_with(origin) && url[origin.size()] == '/';
}

}  // namespace

// A NUL would end the link early where it is handed on as a C string: another link than the
// one checked would open.
bool is_own_site_url(std::string_view url) {
  return (begins_with_origin(url, build::SITE_ORIGIN) ||
          begins_with_origin(url, build::SERVICE_ORIGIN)) &&
         url.find('\0') == std::string_view::npos;
}

Result<nlohmann::ordered_json> autostart_get(App& app) {
  auto enabled = app.platform.autostart.is_enabled();
  if (!enabled) return fail(enabled.error());
  return nlohmann::ordered_json(*enabled);
}

Result<nlohmann::ordered_json> autostart_set(App& app, bool enabled) {
  auto& autostart = app.platform.autostart;
  // Passed on even when already in that state, so a stale entry gets rewritten.
  auto changed = enabled ? autostart.enable() : autostart.disable();
  if (!changed) return fail(changed.error());
  return nlohmann::ordered_json();
}

Result<nlohmann::ordered_json> open_url(App& app, const std::string& url) {
  if (!is_own_site_url(url)) return fail("只能打开 Mivora 官网链接");
  if (auto opened = app.platform.links.open(url); !opened) return fail(opened.error());
  return nlohmann::ordered_json();
}

}  // namespace mv
