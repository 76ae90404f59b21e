#include "shell/x11_screen_lock.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

namespace mv::shell {

namespace {

// Long enough for a busy bus, short enough that a hung service never stalls the pages.
constexpr int CALL_TIMEOUT_MS = 400;

// The session bus's address, never starting one: without a bus nothing can be locked.
std::string session_bus_address() {
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return env;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::error_code ec;
    auto socket = std::filesystem::path(runtime) / "bus";
    if (std::filesystem::exists(socket, ec)) return "unix:path=" + socket.string();
  }
  return "";
}

// One connection per address, made again when the bus went away or the address changed.
GDBusConnection* session_bus() {
  static std::mutex mutex;
  static GDBusConnection* connection = nullptr;
  static std::string connected_to;
  std::lock_guard lock(mutex);
  const std::string address = session_bus_address();
  if (connection && (address != connected_to || g_dbus_connection_is_closed(connection))) {
    g_object_unref(connection);
    connection = nullptr;
  }
  if (!connection && !address.empty()) {
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection) {
      g_dbus_connection_set_exit_on_close(connection, FALSE);
      connected_to = address;
    }
  }
  return connection ? G_DBUS_CONNECTION(g_object_ref(connection)) : nullptr;
}

// The boolean inside a reply of the given shape, false on any failure.
bool call_for_boolean(GDBusConnection* bus, const char* name, const char* path,
                      const char* interface, const char* method, GVariant* parameters,
                      const char* reply_type) {
  if (!bus) {
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, name, path, interface, method, parameters, G_VARIANT_TYPE(reply_type),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr, nullptr);
  if (!reply) return false;
  GVariant* value = g_variant_get_child_value(reply, 0);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  const bool result = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return result;
}

bool screensaver_active() {
  GDBusConnection* bus = session_bus();
  const bool active = call_for_boolean(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                       "org.freedesktop.ScreenSaver", "GetActive", nullptr, "(b)");
  if (bus) g_object_unref(bus);
  return active;
}

bool login_session_locked() {
  // The system bus has a fixed address and is never started on demand.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  // The shared connection would otherwise end the whole program if the bus restarts.
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  const bool locked = call_for_boolean(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"), "(v)");
  if (bus) g_object_unref(bus);
  return locked;
}

}  // namespace

bool session_screen_locked() { return screensaver_active() || login_session_locked(); }

}  // namespace mv::shell
