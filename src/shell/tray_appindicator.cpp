#include "shell/tray_appindicator.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>
#include <optional>
#include <vector>

#include "shell/tray_accelerator.hpp"
#include "shell/tray_menu_rows.hpp"
#include "shell/tray_picture_files.hpp"

namespace mv::shell {
namespace {

constexpr const char* ITEM_ID_KEY = "mv-tray-item-id";

struct Icon {
  AppIndicator* indicator = nullptr;
  // One menu for the icon's whole life: its rows change in place.
  GtkWidget* menu = nullptr;              // our own reference; the indicator holds another
  GtkAccelGroup* accelerators = nullptr;  // the menu's
  TrayMenu shown;                         // the rows of the menu, as last set
  std::vector<GtkWidget*> rows;           // their widgets, in the same order
  std::string title;
  TrayMenuHandler on_menu;

  ~Icon() {
    if (indicator) g_object_unref(indicator);
    if (menu) {
      // Destroyed rather than only released: the menu sits in a toplevel of its own.
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
  }
};

void on_item_activated(GtkMenuItem* item, gpointer data) {
  auto* icon = static_cast<Icon*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ITEM_ID_KEY));
  if (icon->on_menu && id) icon->on_menu(id);
}

struct AcceleratorKey {
  guint key = 0;
  GdkModifierType modifiers{};
};

Result<AcceleratorKey> accelerator_key(const std::string& notation) {
  auto accelerator = parse_accelerator(notation);
  if (!accelerator) return fail(accelerator.error());
  guint key = accelerator->key.size() == 1
                  ? gdk_unicode_to_keyval(g_ascii_tolower(accelerator->key[0]))
                  : gdk_keyval_from_name(accelerator->key.c_str());
  if (key == GDK_KEY_VoidSymbol || key == 0)
    return fail("unknown accelerator key \"" + notation + "\"");
  int modifiers =
      (accelerator->control ? GDK_CONTROL_MASK : 0) | (accelerator->alt ? GDK_MOD1_MASK : 0) |
      (accelerator->shift ? GDK_SHIFT_MASK : 0) | (accelerator->super ? GDK_SUPER_MASK : 0);
  return AcceleratorKey{key, static_cast<GdkModifierType>(modifiers)};
}

GtkWidget* new_row(const TrayMenuEntry& entry, const std::optional<AcceleratorKey>& shortcut,
                   Icon& icon) {
  if (entry.kind == TrayMenuEntry::Kind::separator) return gtk_separator_menu_item_new();
  // Service texts (pet names, statuses) are labels as they stand: no mnemonic, no markup.
  GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
  gtk_menu_item_set_use_underline(GTK_MENU_ITEM(item), FALSE);
  gtk_widget_set_sensitive(item, entry.enabled);
  g_object_set_data_full(G_OBJECT(item), ITEM_ID_KEY, g_strdup(entry.id.c_str()), g_free);
  g_signal_connect(item, "activate", G_CALLBACK(on_item_activated), &icon);
  // The menu exporter reads the shortcut from the item's accelerator label, which follows an
  // accelerator added through a group.
  if (shortcut)
    gtk_widget_add_accelerator(item, "activate", icon.accelerators, shortcut->key,
                               shortcut->modifiers, GTK_ACCEL_VISIBLE);
  return item;
}

// Brings a kept row up to date. The text goes to the label itself: set through the item, the
// exporter would also pass it on once more without its underscores doubled.
void update_row(GtkWidget* widget, const TrayMenuEntry& was, const TrayMenuEntry& entry) {
  if (entry.kind == TrayMenuEntry::Kind::separator) return;
  if (was.text != entry.text)
    gtk_label_set_label(GTK_LABEL(gtk_bin_get_child(GTK_BIN(widget))), entry.text.c_str());
  if (was.enabled != entry.enabled) gtk_widget_set_sensitive(widget, entry.enabled);
}

// Makes the icon's menu show entries; on failure nothing has changed.
Status show_rows(Icon& icon, const TrayMenu& entries) {
  const MenuRowPlan plan = plan_menu_rows(icon.shown, entries);
  std::vector<std::optional<AcceleratorKey>> shortcuts(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (plan.from[i] || entries[i].accelerator.empty()) continue;
    auto key = accelerator_key(entries[i].accelerator);
    if (!key) return fail(key.error());
    shortcuts[i] = *key;
  }
  for (std::size_t i = 0; i < icon.rows.size(); ++i)
    if (!plan.keep[i]) gtk_widget_destroy(icon.rows[i]);
  std::vector<GtkWidget*> rows;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    GtkWidget* row;
    if (plan.from[i]) {
      row = icon.rows[*plan.from[i]];
      update_row(row, icon.shown[*plan.from[i]], entries[i]);
    } else {
      row = new_row(entries[i], shortcuts[i], icon);
      gtk_widget_show(row);
      gtk_menu_shell_insert(GTK_MENU_SHELL(icon.menu), row, static_cast<gint>(i));
    }
    rows.push_back(row);
  }
  icon.rows = std::move(rows);
  icon.shown = entries;
  return done();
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
    icon->menu = gtk_menu_new();
    g_object_ref_sink(icon->menu);
    icon->accelerators = gtk_accel_group_new();
    gtk_menu_set_accel_group(GTK_MENU(icon->menu), icon->accelerators);
    // The menu lets go of its group before its items, whose labels still point at it: the menu
    // keeps one more reference until it is finalised.
    g_object_set_data_full(G_OBJECT(icon->menu), "mv-tray-accel-group", icon->accelerators,
                           g_object_unref);
    if (auto shown = show_rows(*icon, spec.menu); !shown) return shown;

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
    return show_rows(*icon, entries);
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
  return std::make_unique<AppIndicatorTray>(runtime_dir / (app_identifier + "-tray"),
                                            app_identifier);
}

}  // namespace mv::shell
