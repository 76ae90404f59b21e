// The real tray on the test desktop's session bus: the indicator registers with the desktop's
// status-notifier watcher, and the test reads what it exports, as a panel would, and clicks.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "config/app_context.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/png_image.hpp"
#include "shell/tray_appindicator.hpp"
#include "tray/tray_menu.hpp"
#include "tray/tray_picture.hpp"
#include "test_desktop.hpp"

namespace mv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void spin_until(const std::function<bool()>& done, int seconds = 10) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!done() && Clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
}

// A method call from our own connection, answered while the main loop keeps running (the
// indicator answers on this same thread).
GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* parameters) {
  struct Pending {
    GVariant* reply = nullptr;
    bool finished = false;
    std::string error;
  } pending;
  g_dbus_connection_call(
      bus, name.c_str(), path.c_str(), interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* error = nullptr;
        p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error) {
          p->error = error->message;
          g_error_free(error);
        }
        p->finished = true;
      },
      &pending);
  spin_until([&] { return pending.finished; });
  EXPECT_TRUE(pending.reply) << method << ": " << pending.error;
  return pending.reply;
}

// Where the desktop's watcher says the item is: its bus name and object path.
struct Item {
  std::string bus_name;
  std::string item_path;
};

std::string item_property(GDBusConnection* bus, const Item& watcher, const char* property) {
  GVariant* reply = call(bus, watcher.bus_name, watcher.item_path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
  if (!reply) return "";
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

// The exported menu as rows: "label|shortcut" plus "(off)" when disabled, "---" for a separator;
// ids maps each label to its dbusmenu item number for clicking.
std::vector<std::string> exported_rows(GDBusConnection* bus, const std::string& name, const std::string& menu_path,
                                       std::map<std::string, int>* ids = nullptr) {
  GVariant* reply = call(bus, name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  std::vector<std::string> rows;
  if (!reply) return rows;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    GVariantDict dict;
    g_variant_dict_init(&dict, props);
    const gchar* type = nullptr;
    gboolean visible = TRUE, enabled = TRUE;
    g_variant_dict_lookup(&dict, "visible", "b", &visible);
    g_variant_dict_lookup(&dict, "enabled", "b", &enabled);
    if (visible && g_variant_dict_lookup(&dict, "type", "&s", &type) && g_strcmp0(type, "separator") == 0) {
      rows.push_back("---");
    } else if (visible) {
      const gchar* label = "";
      g_variant_dict_lookup(&dict, "label", "&s", &label);
      std::string shortcut;
      if (GVariant* keys = g_variant_dict_lookup_value(&dict, "shortcut", G_VARIANT_TYPE("aas"))) {
        GVariant* first = g_variant_get_child_value(keys, 0);
        gsize n = 0;
        const gchar** parts = g_variant_get_strv(first, &n);
        for (gsize k = 0; k < n; ++k) shortcut += (k ? "+" : "") + std::string(parts[k]);
        g_free(parts);
        g_variant_unref(first);
        g_variant_unref(keys);
      }
      rows.push_back(std::string(label) + "|" + shortcut + (enabled ? "" : "(off)"));
      if (ids) (*ids)[label] = id;
    }
    g_variant_dict_clear(&dict);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return rows;
}

// What a panel should show for a menu of the model.
std::vector<std::string> expected_rows(const shell::TrayMenu& menu) {
  const std::map<std::string, std::string> shortcuts = {
      {"CmdOrCtrl+Alt+P", "Control+Alt+p"}, {"CmdOrCtrl+,", "Control+comma"}, {"CmdOrCtrl+Q", "Control+q"}};
  std::vector<std::string> rows;
  for (const auto& entry : menu) {
    if (entry.kind == shell::TrayMenuEntry::Kind::separator) {
      rows.push_back("---");
      continue;
    }
    // On the wire a label's underscore is doubled, which panels show as one underscore
    // (a single one would mark a mnemonic).
    std::string label;
    for (char c : entry.text) label += c == '_' ? std::string("__") : std::string(1, c);
    std::string shortcut = entry.accelerator.empty() ? "" : shortcuts.at(entry.accelerator);
    rows.push_back(label + "|" + shortcut + (entry.enabled ? "" : "(off)"));
  }
  return rows;
}

shell::RgbaImage picture_file(const std::string& folder, const std::string& name) {
  std::ifstream in(fs::path(folder) / (name + ".png"), std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto image = shell::decode_png(bytes);
  return image ? *image : shell::RgbaImage{};
}

// One indicator on the test desktop, and a connection of our own to read it as a panel would.
class TestDesktopTray : public ::testing::Test {
 protected:
  void SetUp() override {
    MV_REQUIRE_TEST_DESKTOP();
    gtk_ = shell::GtkShell::open(context_, (runtime / "data").string());
    ASSERT_TRUE(gtk_.ok()) << gtk_.error();
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(bus) << error->message;
    tray = shell::make_appindicator_tray(runtime, "com.example.traytest");
  }
  void TearDown() override {
    tray.reset();
    if (bus) g_object_unref(bus);
  }

  // The item the desktop's watcher lists, once the indicator has registered.
  void find_item() {
    spin_until([&] {
      GVariant* reply = call(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                             "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"));
      if (!reply) return false;
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      if (g_variant_n_children(value) > 0) {
        GVariant* first = g_variant_get_child_value(value, 0);
        const std::string entry = g_variant_get_string(first, nullptr);
        g_variant_unref(first);
        const auto slash = entry.find('/');
        if (slash != std::string::npos) watcher = {entry.substr(0, slash), entry.substr(slash)};
      }
      g_variant_unref(value);
      g_variant_unref(reply);
      return !watcher.item_path.empty();
    });
    ASSERT_FALSE(watcher.item_path.empty()) << "the indicator never registered";
  }

  std::string menu_path() { return item_property(bus, watcher, "Menu"); }

  AppContext context_ = build_app_context(embedded_assets());
  Result<std::unique_ptr<shell::GtkShell>> gtk_ = fail("not opened");
  const fs::path runtime = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
  GDBusConnection* bus = nullptr;
  std::unique_ptr<shell::Tray> tray;
  Item watcher;
};

TEST_F(TestDesktopTray, MenuTitlePictureAndClicks) {
  // A name with an underscore and markup-like text: a panel must show them as they stand.
  TrayState state{"a_b <b>x</b> & y", "在_睡觉", 2, 0, true, ""};
  std::vector<std::string> chosen;
  ASSERT_TRUE(tray->create({"main", build_tray_menu(state), "Mivora 桌面宠物", *tray_icon_image(false),
                            [&](const std::string& id) { chosen.push_back(id); }})
                  .ok());
  find_item();

  // The picture folder is private and holds the picture the panel is told about.
  struct stat folder_info {};
  ASSERT_EQ(stat((runtime / "com.example.traytest-tray").c_str(), &folder_info), 0);
  EXPECT_EQ(folder_info.st_mode & 0777, 0700u);
  const std::string folder = item_property(bus, watcher, "IconThemePath");
  EXPECT_EQ(fs::path(folder), runtime / "com.example.traytest-tray");
  const std::string plain_name = item_property(bus, watcher, "IconName");
  EXPECT_EQ(picture_file(folder, plain_name), *tray_icon_image(false));
  EXPECT_EQ(item_property(bus, watcher, "Title"), "Mivora 桌面宠物");

  const std::string menu = menu_path();
  ASSERT_FALSE(menu.empty());

  std::map<std::string, int> ids;
  EXPECT_EQ(exported_rows(bus, watcher.bus_name, menu, &ids), expected_rows(build_tray_menu(state)));

  // A click as a panel sends it reaches the handler with the item's id.
  ASSERT_TRUE(ids.count("勿扰 1 小时"));
  g_variant_unref(call(bus, watcher.bus_name, menu, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", ids["勿扰 1 小时"], "clicked", g_variant_new_int32(0), 0u)));
  spin_until([&] { return !chosen.empty(); });
  EXPECT_EQ(chosen, std::vector<std::string>{"dnd-1h"});

  // Replacing menu, title and picture shows up on the bus.
  TrayState next{"", "", 0, 0, false, "1.2.0"};
  ASSERT_TRUE(tray->set_menu("main", build_tray_menu(next)).ok());
  ASSERT_TRUE(tray->set_tooltip("main", tray_tooltip(next)).ok());
  ASSERT_TRUE(tray->set_picture("main", *tray_icon_image(true)).ok());
  spin_until([&] { return item_property(bus, watcher, "IconName") != plain_name; });
  EXPECT_EQ(exported_rows(bus, watcher.bus_name, menu), expected_rows(build_tray_menu(next)));
  EXPECT_EQ(item_property(bus, watcher, "Title"), tray_tooltip(next));
  const std::string badge_name = item_property(bus, watcher, "IconName");
  EXPECT_NE(badge_name, plain_name);
  EXPECT_EQ(picture_file(folder, badge_name), *tray_icon_image(true));

  // Rows that stay keep their place, so a panel's open menu is not rebuilt under the pointer;
  // a changed text reaches the panel as it stands, and their clicks still arrive.
  TrayState third{"c_d", "", 4, 0, true, ""};
  ASSERT_TRUE(tray->set_menu("main", build_tray_menu(third)).ok());
  std::map<std::string, int> third_ids;
  spin_until([&] { return exported_rows(bus, watcher.bus_name, menu, &third_ids) == expected_rows(build_tray_menu(third)); });
  EXPECT_EQ(exported_rows(bus, watcher.bus_name, menu, &third_ids), expected_rows(build_tray_menu(third)));
  for (const char* label : {"隐藏／显示宠物", "设置…", "退出桌面宠物"}) EXPECT_EQ(third_ids[label], ids[label]) << label;
  chosen.clear();
  g_variant_unref(call(bus, watcher.bus_name, menu, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", third_ids["4 条未读提醒"], "clicked", g_variant_new_int32(0), 0u)));
  spin_until([&] { return !chosen.empty(); });
  EXPECT_EQ(chosen, std::vector<std::string>{"notices"});

  EXPECT_FALSE(tray->create({"main", {}, "", *tray_icon_image(false), nullptr}).ok()) << "an icon id twice";
  EXPECT_FALSE(tray->set_menu("other", {}).ok());
}

// The pet window sends its record again and again; memory must not grow with the number of
// updates, whether the record changes or not.
TEST_F(TestDesktopTray, ManyUpdatesLeaveNothingBehind) {
  ASSERT_TRUE(tray->create({"main", build_tray_menu(TrayState{}), "Mivora 桌面宠物", *tray_icon_image(false),
                            nullptr})
                  .ok());
  find_item();
  const std::vector<TrayState> records = {{"小白", "在散步", 3, 0, true, "9.9.9"},
                                          {"小白", "在散步", 3, 0, true, "9.9.9"},
                                          {"", "", 0, 0, false, ""},
                                          {"小白", "在睡觉", 0, 4102444800000, true, ""}};
  auto update = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const TrayState& record = records[i % records.size()];
      ASSERT_TRUE(tray->set_menu("main", build_tray_menu(record)).ok());
      ASSERT_TRUE(tray->set_tooltip("main", tray_tooltip(record)).ok());
      ASSERT_TRUE(tray->set_picture("main", *tray_icon_image(!record.update.empty())).ok());
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
  };
  update(100);
  const std::size_t before = mallinfo2().uordblks;
  update(1500);
  const std::size_t after = mallinfo2().uordblks;
  // A leak of even a tenth of a KiB per update would show here several times over.
  EXPECT_LT(after > before ? after - before : 0, 128u * 1024) << "bytes in use grew by " << after - before;
}

}  // namespace
}  // namespace mv
