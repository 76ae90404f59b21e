/*
 * Assembles the start-up configuration in one pass: build settings supply the version and site
 * origin, window_table() the four windows, and the builders in permissions.cpp the policy and
 * grants. The result holds its own copies of these and only points to the asset table.
 */
#include "config/app_context.hpp"

#include "build_settings.hpp"

namespace mv {
namespace {

// Each label must match the window list in permissions.cpp exactly, since permits() compares whole
// labels: a window renamed only here would lose its event commands. Fields left unset keep the
// WindowSpec defaults, so settings stays resizable.
std::vector<WindowSpec> window_table() {
  WindowSpec pet;
  pet.label = "pet";
  pet.url = "index.html";
  pet.title = "Mivora 桌面宠物";
  pet.width = 260;
  pet.height = 300;
  pet.resizable = false;
  pet.transparent = true;
  pet.decorations = false;
  pet.shadow = false;
  pet.always_on_top = true;
  pet.visible_on_all_workspaces = true;
  pet.skip_taskbar = true;
  pet.accept_first_mouse = true;
  pet.focus = false;

  // The visitor window differs only in page, title, size and being hidden at start.
  WindowSpec visitor = pet;
  visitor.label = "visitor";
  visitor.url = "visitor.html";
  visitor.title = "来访的宠物";
  visitor.width = 300;
  visitor.height = 300;
  visitor.visible = false;

  WindowSpec bind;
  bind.label = "bind";
  bind.url = "bind.html";
  bind.title = "绑定桌面宠物";
  bind.width = 360;
  bind.height = 470;
  bind.visible = false;
  bind.center = true;
  bind.resizable = false;

  WindowSpec settings;
  settings.label = "settings";
  settings.url = "settings.html";
  settings.title = "桌面宠物设置";
  settings.width = 640;
  settings.height = 520;
  settings.visible = false;
  settings.center = true;

  return {pet, visitor, bind, settings};
}

}  // namespace

AppContext build_app_context(const AssetTable& assets) {
  AppContext ctx;
  ctx.config.product_name = "Mivora 桌面宠物";
  ctx.config.version = build::APP_VERSION;
  ctx.config.app_identifier = build::APP_IDENTIFIER;
  ctx.config.windows = window_table();
  // Holds no script hashes yet: answer_page_request() adds them to script-src for each HTML page
  // it serves.
  ctx.config.security_policy = build_security_policy();
  ctx.config.global_script_api = true;
  ctx.config.update_endpoints = {std::string(build::SITE_ORIGIN) + "/desktop-pet/latest.json"};
  ctx.config.update_pubkey = build::UPDATE_PUBKEY;
  ctx.package_name = "Mivora 桌面宠物";
  ctx.version_major = build::APP_VERSION_MAJOR;
  ctx.version_minor = build::APP_VERSION_MINOR;
  ctx.version_patch = build::APP_VERSION_PATCH;
  ctx.description = "Mivora 桌面宠物（macOS / Windows）";
  // Only the address is kept, so passing a temporary table would leave this pointer dangling.
  ctx.assets = &assets;
  ctx.permissions = build_permission_table();
  return ctx;
}

}  // namespace mv
