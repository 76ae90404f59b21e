#include "shell/tray_appindicator.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>

#include "shell/tray_accelerator.hpp"
#include "shell/tray_picture_files.hpp"

namespace mv::shell {
namespace {

constexpr const char* ITEM_ID_KEY = "mv-tray-item-id";

// Destroyed rather than only released: the menu sits in a toplevel of its own.
void drop_menu(GtkWidget* menu) {
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

struct Icon {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // our own reference; the indicator holds another
  std::string title;
  TrayMenuHandler on_menu;

  ~Icon() {
    if (indicator) g_object_unref(indicator);
    if (menu) drop_menu(menu);
  }
};

void on_item_activated(GtkMenuItem* item, gpointer data) {
  auto* icon = static_cast<Icon*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ITEM_ID_KEY));
  if (icon->on_menu && id) icon->on_menu(id);
}

Status add_accelerator(GtkWidget* item, GtkAccelGroup* group, const std::string& notation) {
  auto accelerator = parse_accelerator(notation);
  if (!accelerator) return fail(accelerator.error());
  guint key = accelerator->key.size() == 1
                  ? gdk_unicode_to_keyval(g_ascii_tolower(accelerator->key[0]))
                  : gdk_keyval_from_name(accelerator->key.c_str());
  if (key == GDK_KEY_VoidSymbol || key == 0) return fail("unknown accelerator key \"" + notation + "\"");
  int modifiers = (accelerator->control ? GDK_CONTROL_MASK : 0) | (accelerator->alt ? GDK_MOD1_MASK : 0) |
                  (accelerator->shift ? GDK_SHIFT_MASK : 0) | (accelerator->super ? GDK_SUPER_MASK : 0);
  // The menu exporter reads the shortcut from the item's accelerator label, which follows an
  // accelerator added through a group.
  gtk_widget_add_accelerator(item, "activate", group, key, static_cast<GdkModifierType>(modifiers),
                             GTK_ACCEL_VISIBLE);
  return done();
}

// A new menu with a reference of its own, or the first failure.
Result<GtkWidget*> build_menu(const TrayMenu& entries, Icon& icon) {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  GtkAccelGroup* group = gtk_accel_group_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), group);
  // The menu lets go of its group before its items, whose labels still point at it: the menu
  // keeps one more reference until it is finalised.
  g_object_set_data_full(G_OBJECT(menu), "mv-tray-accel-group", group, g_object_unref);
  for (const auto& entry : entries) {
    GtkWidget* item;
    if (entry.kind == TrayMenuEntry::Kind::separator) {
      item = gtk_separator_menu_item_new();
    } else {
      // Service texts (pet names, statuses) are labels as they stand: no mnemonic, no markup.
      item = gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_menu_item_set_use_underline(GTK_MENU_ITEM(item), FALSE);
      gtk_widget_set_sensitive(item, entry.enabled);
      g_object_set_data_full(G_OBJECT(item), ITEM_ID_KEY, g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activated), &icon);
      if (!entry.accelerator.empty()) {
        if (auto added = add_accelerator(item, group, entry.accelerator); !added) {
          g_object_ref_sink(item);
          g_object_unref(item);
          drop_menu(menu);
          return fail(added.error());
        }
      }
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

class AppIndicatorTray final : public Tray {
 public:
  AppIndicatorTray(std::filesystem::path picture_folder, std::string app_identifier)
      : picture_folder_(std::move(picture_folder)), app_identifier_(std::move(app_identifier)) {}

  Status create(TrayIconSpec spec) override {
    if (icons_.count(spec.id)) return fail("tray icon exists: " + spec.id);
    if (!folder_ready_) {
      if (auto prepared = prepare_picture_folder(picture_folder_); !prepared) return prepared;
      folder_ready_ = true;
    }
    auto picture = store_picture(picture_folder_, spec.picture);
    if (!picture) return fail(picture.error());

    auto icon = std::make_unique<Icon>();
    icon->on_menu = std::move(spec.on_menu);
    icon->title = spec.tooltip;
    auto menu = build_menu(spec.menu, *icon);
    if (!menu) return fail(menu.error());
    icon->menu = *menu;

    // One status-notifier item per icon; the host shows its menu on a left click as well,
    // since the item offers no activation of its own. Pictures are always full colour here.
    const std::string item_id = app_identifier_ + "-" + spec.id;
    icon->indicator = app_indicator_new_with_path(item_id.c_str(), picture->c_str(),
                                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                  picture_folder_.c_str());
    if (!icon->indicator) return fail("the tray icon could not be created");
    app_indicator_set_icon_full(icon->indicator, picture->c_str(), icon->title.c_str());
    app_indicator_set_title(icon->indicator, icon->title.c_str());
    app_indicator_set_menu(icon->indicator, GTK_MENU(icon->menu));
    app_indicator_set_status(icon->indicator, APP_INDICATOR_STATUS_ACTIVE);
    icons_.emplace(spec.id, std::move(icon));
    return done();
  }

  bool exists(std::string_view id) override { return icons_.count(id) > 0; }

  Status set_menu(std::string_view id, const TrayMenu& entries) override {
    Icon* icon = find(id);
    if (!icon) return missing(id);
    auto menu = build_menu(entries, *icon);
    if (!menu) return fail(menu.error());
    app_indicator_set_menu(icon->indicator, GTK_MENU(*menu));
    drop_menu(icon->menu);
    icon->menu = *menu;
    return done();
  }

  Status set_tooltip(std::string_view id, const std::string& text) override {
    Icon* icon = find(id);
    if (!icon) return missing(id);
    // Status-notifier items have no tooltip of their own; hosts show the title instead.
    icon->title = text;
    app_indicator_set_title(icon->indicator, text.c_str());
    return done();
  }

  Status set_picture(std::string_view id, const RgbaImage& picture) override {
    Icon* icon = find(id);
    if (!icon) return missing(id);
    auto name = store_picture(picture_folder_, picture);
    if (!name) return fail(name.error());
    app_indicator_set_icon_full(icon->indicator, name->c_str(), icon->title.c_str());
    return done();
  }

 private:
  Icon* find(std::string_view id) {
    auto it = icons_.find(id);
    return it == icons_.end() ? nullptr : it->second.get();
  }
  static Status missing(std::string_view id) { return fail("no tray icon " + std::string(id)); }

  std::filesystem::path picture_folder_;
  std::string app_identifier_;
  bool folder_ready_ = false;
  std::map<std::string, std::unique_ptr<Icon>, std::less<>> icons_;
};

}  // namespace

std::unique_ptr<Tray> make_appindicator_tray(const std::filesystem::path& runtime_dir,
                                             const std::string& app_identifier) {
  return std::make_unique<AppIndicatorTray>(runtime_dir / (app_identifier + "-tray"), app_identifier);
}

}  // namespace mv::shell
