/*
 * Stores, finds and deletes secrets by service and account through libsecret's blocking calls, so
 * a call holds its thread until the Secret Service has answered. Reading and removing share one
 * search that may unlock items, then judge for themselves what came back; writing goes straight to
 * libsecret's password store with the same schema. GLib errors and item lists sit in small owners
 * that free them on each return path. An item that stays locked is reported as a failure, so a
 * caller can tell it from one that does not exist.
 */
#include "shell/keychain_libsecret.hpp"

#include <libsecret/secret.h>

namespace mv::shell {
namespace {

// Items are found by service and account alone, so an item another program stored under the
// same names (with another schema) is the same item.
const SecretSchema* schema() {
  // Static, so the pointer handed out stays valid after the call. The entry with a null name ends
  // the attribute list.
  static const SecretSchema generic = {"org.freedesktop.Secret.Generic",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &generic;
}

// Owns the error a GLib call may set. text() returns a copy of the message, so the result outlives
// the box.
struct GErrorBox {
  GError* error = nullptr;
  ~GErrorBox() {
    if (error) g_error_free(error);
  }
  std::string text(const char* fallback) const { return error ? error->message : fallback; }
};

// Owns the list and a reference to each item, so an item pointer taken from it is good only while
// the list lives. An empty list is null, which g_list_free_full accepts.
struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

constexpr char LOCKED[] = "The keyring is locked";

// Matching items, unlocked where the user agrees; still-locked ones come back locked.
Status search(ItemList& found, const std::string& service, const std::string& account, int flags) {
  GErrorBox err;
  SecretService* secrets =
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.error);
  if (!secrets) return fail(err.text("The Secret Service is not available"));
  GHashTable* attributes = secret_attributes_build(schema(), "service", service.c_str(), "account",
                                                   account.c_str(), nullptr);
  found.items = secret_service_search_sync(
      secrets, schema(), attributes, static_cast<SecretSearchFlags>(flags), nullptr, &err.error);
  g_hash_table_unref(attributes);
  g_object_unref(secrets);
  // Finding nothing also leaves a null list, so only the error tells a failed search from an empty
  // one.
  if (err.error) return fail(err.text(""));
  return done();
}

class LibsecretKeychain : public Keychain {
 public:
  Result<std::optional<std::string>> read(const std::string& service,
                                          const std::string& account) override {
    ItemList found;
    // Without SECRET_SEARCH_ALL at most one match comes back, so looking at the head of the list
    // is enough.
    auto searched =
        search(found, service, account, SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    if (!searched) return fail(searched.error());
    if (!found.items) return std::optional<std::string>{};
    // A locked item is a refusal, never a missing token.
    auto* item = static_cast<SecretItem*>(found.items->data);
    if (secret_item_get_locked(item)) return fail(LOCKED);
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return fail(LOCKED);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to the value, so they are copied before it is released.
    std::string secret(bytes, length);
    secret_value_unref(value);
    return std::optional<std::string>{std::move(secret)};
  }

  Status write(const std::string& service, const std::string& account,
               const std::string& secret) override {
    GErrorBox err;
    std::string label = service + " " + account;
    // An item that already has the same attributes is replaced, not doubled.
    gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &err.error,
        "service", service.c_str(), "account", account.c_str(), nullptr);
    if (!stored) return fail(err.text("The secret was not stored"));
    return done();
  }

  Status remove(const std::string& service, const std::string& account) override {
    ItemList found;
    // Asks for every match, since one left behind would still be found by the next read. The
    // secrets themselves are not loaded because deleting does not need them.
    auto searched = search(found, service, account, SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    if (!searched) return fail(searched.error());
    // Deleting only what happens to be unlocked would report a token as gone while it stays.
    for (GList* l = found.items; l; l = l->next)
      if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return fail(LOCKED);
    for (GList* l = found.items; l; l = l->next) {
      GErrorBox err;
      if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &err.error))
        return fail(err.text("The secret was not deleted"));
    }
    return done();
  }
};

}  // namespace

std::unique_ptr<Keychain> make_libsecret_keychain() {
  return std::make_unique<LibsecretKeychain>();
}

}  // namespace mv::shell
