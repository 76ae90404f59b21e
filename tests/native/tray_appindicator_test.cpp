// The real tray on a real session bus: the test starts its own X server and runs the live part
// of itself again under a private dbus-run-session, where a small stand-in watcher lets the
// indicator register; then it reads what the indicator exports, as a panel would, and clicks.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

namespace mv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- the parent: a private X server, then the live test under dbus-run-session ----

bool on_path(const char* tool) {
  std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Starts Xvfb on a free display; its pid and the display name, or pid 0.
std::pair<pid_t, std::string> start_xvfb() {
  int fds[2];
  if (pipe(fds) != 0) return {0, ""};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  pollfd wait{fds[0], POLLIN, 0};
  char c;
  while (poll(&wait, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return {0, ""};
  }
  return {pid, ":" + number};
}

int run_live_part(const std::string& display, const fs::path& runtime) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("G_DEBUG", "fatal-criticals", 1);  // a GTK complaint about our objects is a failure
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Through the environment: dbus-run-session would take options meant for the test.
    setenv("GTEST_FILTER", "TrayAppIndicatorLive.*", 1);
    setenv("GTEST_ALSO_RUN_DISABLED_TESTS", "1", 1);
    execlp("dbus-run-session", "dbus-run-session", "--", self.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(90);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGTERM);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TrayAppIndicator, ExportsAndAnswersOnAPrivateBus) {
  if (!on_path("Xvfb") || !on_path("dbus-run-session")) GTEST_SKIP() << "needs Xvfb and dbus-run-session";
  std::string tmpl = (fs::temp_directory_path() / "mvtray-XXXXXX").string();
  fs::path runtime = mkdtemp(tmpl.data());
  chmod(runtime.c_str(), 0700);
  auto [xvfb, display] = start_xvfb();
  ASSERT_NE(xvfb, 0) << "Xvfb did not start";
  int result = run_live_part(display, runtime);
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  fs::remove_all(runtime);
  EXPECT_EQ(result, 0) << "the live part failed; its output is above";
}

// ---- the live part: runs only when the parent starts it ----

constexpr const char* WATCHER_XML = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// Accepts every registration and remembers who registered what.
struct StandInWatcher {
  std::string item_bus_name;
  std::string item_path;

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInWatcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      self->item_bus_name = service[0] == '/' ? sender : service;
      self->item_path = service[0] == '/' ? service : "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer) {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }
};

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

std::string item_property(GDBusConnection* bus, const StandInWatcher& watcher, const char* property) {
  GVariant* reply = call(bus, watcher.item_bus_name, watcher.item_path, "org.freedesktop.DBus.Properties", "Get",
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

TEST(TrayAppIndicatorLive, DISABLED_MenuTitlePictureAndClicks) {
  AppContext context = build_app_context(embedded_assets());
  auto gtk = shell::GtkShell::open(context, (fs::path(getenv("XDG_RUNTIME_DIR")) / "data").string());
  ASSERT_TRUE(gtk.ok()) << gtk.error();

  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_TRUE(address) << error->message;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  ASSERT_TRUE(bus) << error->message;

  StandInWatcher watcher;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
  const GDBusInterfaceVTable vtable{StandInWatcher::on_call, StandInWatcher::on_property, nullptr, {}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, &watcher,
                                    nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                               nullptr, nullptr, nullptr);

  const fs::path runtime = getenv("XDG_RUNTIME_DIR");
  auto tray = shell::make_appindicator_tray(runtime, "com.example.traytest");
  // A name with an underscore and markup-like text: a panel must show them as they stand.
  TrayState state{"a_b <b>x</b> & y", "在_睡觉", 2, 0, true, ""};
  std::vector<std::string> chosen;
  ASSERT_TRUE(tray->create({"main", build_tray_menu(state), "Mivora 桌面宠物", *tray_icon_image(false),
                            [&](const std::string& id) { chosen.push_back(id); }})
                  .ok());
  spin_until([&] { return !watcher.item_path.empty(); });
  ASSERT_FALSE(watcher.item_path.empty()) << "the indicator never registered";

  // The picture folder is private and holds the picture the panel is told about.
  struct stat folder_info {};
  ASSERT_EQ(stat((runtime / "com.example.traytest-tray").c_str(), &folder_info), 0);
  EXPECT_EQ(folder_info.st_mode & 0777, 0700u);
  const std::string folder = item_property(bus, watcher, "IconThemePath");
  EXPECT_EQ(fs::path(folder), runtime / "com.example.traytest-tray");
  const std::string plain_name = item_property(bus, watcher, "IconName");
  EXPECT_EQ(picture_file(folder, plain_name), *tray_icon_image(false));
  EXPECT_EQ(item_property(bus, watcher, "Title"), "Mivora 桌面宠物");

  GVariant* menu_reply = call(bus, watcher.item_bus_name, watcher.item_path, "org.freedesktop.DBus.Properties",
                              "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  ASSERT_TRUE(menu_reply);
  GVariant* menu_value = nullptr;
  g_variant_get(menu_reply, "(v)", &menu_value);
  const std::string menu_path = g_variant_get_string(menu_value, nullptr);
  g_variant_unref(menu_value);
  g_variant_unref(menu_reply);

  std::map<std::string, int> ids;
  EXPECT_EQ(exported_rows(bus, watcher.item_bus_name, menu_path, &ids), expected_rows(build_tray_menu(state)));

  // A click as a panel sends it reaches the handler with the item's id.
  ASSERT_TRUE(ids.count("勿扰 1 小时"));
  g_variant_unref(call(bus, watcher.item_bus_name, menu_path, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", ids["勿扰 1 小时"], "clicked", g_variant_new_int32(0), 0u)));
  spin_until([&] { return !chosen.empty(); });
  EXPECT_EQ(chosen, std::vector<std::string>{"dnd-1h"});

  // Replacing menu, title and picture shows up on the bus.
  TrayState next{"", "", 0, 0, false, "1.2.0"};
  ASSERT_TRUE(tray->set_menu("main", build_tray_menu(next)).ok());
  ASSERT_TRUE(tray->set_tooltip("main", tray_tooltip(next)).ok());
  ASSERT_TRUE(tray->set_picture("main", *tray_icon_image(true)).ok());
  spin_until([&] { return item_property(bus, watcher, "IconName") != plain_name; });
  EXPECT_EQ(exported_rows(bus, watcher.item_bus_name, menu_path), expected_rows(build_tray_menu(next)));
  EXPECT_EQ(item_property(bus, watcher, "Title"), tray_tooltip(next));
  const std::string badge_name = item_property(bus, watcher, "IconName");
  EXPECT_NE(badge_name, plain_name);
  EXPECT_EQ(picture_file(folder, badge_name), *tray_icon_image(true));

  EXPECT_FALSE(tray->create({"main", {}, "", *tray_icon_image(false), nullptr}).ok()) << "an icon id twice";
  EXPECT_FALSE(tray->set_menu("other", {}).ok());
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
}

}  // namespace
}  // namespace mv
