#pragma once
// The status-bar icons by id, each with its menu, title (our tooltip) and picture. The
// appindicator implementation lives in tray_appindicator.cpp; tests use FakeTray. Call every
// method on the main thread; menu choices reach the icon's handler there too.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/png_image.hpp"

namespace mv::shell {

// One row of a tray menu: an item, or a separator (which has no id or text).
struct TrayMenuEntry {
  enum class Kind { item, separator };
  Kind kind = Kind::item;
  std::string id;
  std::string text;  // shown as it stands: never markup, never a mnemonic
  // "CmdOrCtrl+Alt+P" style; empty for none.
  std::string accelerator;
  bool enabled = true;

  static TrayMenuEntry item(std::string id, std::string text, bool enabled = true,
                            std::string accelerator = {}) {
    return {Kind::item, std::move(id), std::move(text), std::move(accelerator), enabled};
  }
  static TrayMenuEntry separator() { return {Kind::separator, {}, {}, {}, true}; }
  bool operator==(const TrayMenuEntry&) const = default;
};

using TrayMenu = std::vector<TrayMenuEntry>;

// Receives the id of the chosen item.
using TrayMenuHandler = std::function<void(const std::string& id)>;

struct TrayIconSpec {
  std::string id;
  TrayMenu menu;
  std::string tooltip;
  RgbaImage picture;
  TrayMenuHandler on_menu;
};

class Tray {
 public:
  virtual ~Tray() = default;

  // Fails when the icon cannot be made or an icon of that id exists already.
  virtual Status create(TrayIconSpec spec) = 0;
  virtual bool exists(std::string_view id) = 0;
  // Each setter leaves the icon as it was when it fails.
  virtual Status set_menu(std::string_view id, const TrayMenu& menu) = 0;
  virtual Status set_tooltip(std::string_view id, const std::string& text) = 0;
  virtual Status set_picture(std::string_view id, const RgbaImage& picture) = 0;
};

}  // namespace mv::shell
