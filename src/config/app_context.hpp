/*
 * Plain data that carries the start-up settings from build_app_context() to their readers.
 * AppContext wraps AppConfig, which holds one WindowSpec per window. Page serving takes the policy
 * and assets from it, and the service client puts the version in its user agent.
 */
#pragma once
// The build-time configuration: identity, version, window table, security policy, command
// permissions and update settings. Built once at start; immutable afterwards.
#include <string>
#include <vector>

#include "config/asset_table.hpp"
#include "config/permissions.hpp"

namespace mv {

// The defaults give a visible, decorated 800 by 600 window, so an entry need only set what
// differs.
struct WindowSpec {
  std::string label;
  std::string url = "index.html";
  std::string title;
  double width = 800;
  double height = 600;
  bool visible = true;
  bool center = false;
  bool resizable = true;
  bool transparent = false;
  bool decorations = true;
  bool shadow = true;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool accept_first_mouse = false;
  bool focus = true;
  bool focusable = true;
  bool drag_drop_enabled = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string app_identifier;
  std::vector<WindowSpec> windows;
  std::string security_policy;
  bool global_script_api = true;
  std::vector<std::string> update_endpoints;
  std::string update_pubkey;
};

struct AppContext {
  AppConfig config;
  std::string package_name;
  int version_major = 0, version_minor = 0, version_patch = 0;
  std::string description;
  // Not owned, so the table must outlive the context. While null, answer_page_request() uses an
  // empty table and answers 404.
  const AssetTable* assets = nullptr;
  CommandPermissionTable permissions;
};

AppContext build_app_context(const AssetTable& assets);

}  // namespace mv
