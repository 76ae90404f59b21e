/*
 * Keeps tray icons in a map by id, so a test can see the menu, tooltip and picture last set on
 * each. An icon has to be created before it can be changed or a menu item chosen on it. Creation
 * and changes are logged even when they fail.
 */
#pragma once
// Tray icons in memory: what the program last set on each, and operations told to fail.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/tray.hpp"

namespace mv::test {

class FakeTray : public shell::Tray {
 public:
  std::map<std::string, shell::TrayIconSpec, std::less<>> icons;
  std::vector<std::string> calls;              // "set_menu main", ...
  // Matched by operation alone, so an entry fails that operation for every icon, whatever its id.
  std::set<std::string, std::less<>> failing;  // operations that fail: "create", "set_menu", ...

  Status create(shell::TrayIconSpec spec) override {
    calls.push_back("create " + spec.id);
    if (failing.count("create")) return fail("create failed");
    // A second icon with the same id is refused and the first stays unchanged.
    if (icons.count(spec.id)) return fail("tray icon exists: " + spec.id);
    // The key is copied first because spec is moved into the map in the same call.
    std::string id = spec.id;
    icons.emplace(std::move(id), std::move(spec));
    return done();
  }
  bool exists(std::string_view id) override { return icons.count(id) > 0; }
  Status set_menu(std::string_view id, const shell::TrayMenu& menu) override {
    return act("set_menu", id, [&](shell::TrayIconSpec& icon) { icon.menu = menu; });
  }
  Status set_tooltip(std::string_view id, const std::string& text) override {
    return act("set_tooltip", id, [&](shell::TrayIconSpec& icon) { icon.tooltip = text; });
  }
  Status set_picture(std::string_view id, const shell::RgbaImage& picture) override {
    return act("set_picture", id, [&](shell::TrayIconSpec& icon) { icon.picture = picture; });
  }

  // Chooses a menu item as the user would.
  void choose(std::string_view id, const std::string& item) { icons.find(id)->second.on_menu(item); }

 private:
  template <class Fn>
  Status act(std::string_view op, std::string_view id, Fn&& fn) {
    calls.push_back(std::string(op) + " " + std::string(id));
    if (failing.count(op)) return fail(std::string(op) + " failed");
    auto it = icons.find(id);
    if (it == icons.end()) return fail("no tray icon " + std::string(id));
    // Reached only for an existing icon, so a failed change leaves the icon as it was.
    fn(it->second);
    return done();
  }
};

}  // namespace mv::test
