/*
 * Looks up the token under a service and account pair built in one function, so reading, writing
 * and removing address the same keychain item. Reading and format checking are separate steps;
 * neither calls the other.
 */
#include "service/device_token.hpp"

namespace mv {

KeychainEntry device_token_entry(const App& app) {
  return {app.context.config.app_identifier, DEVICE_TOKEN_ACCOUNT};
}

Result<std::optional<std::string>> read_device_token(App& app) {
  KeychainEntry entry = device_token_entry(app);
  auto token = app.platform.keychain.read(entry.service, entry.account);
  if (!token) return fail(KEYCHAIN_DENIED);
  return token;
}

bool is_device_token_format(std::string_view token) {
  if (token.size() != DEVICE_TOKEN_LEN) return false;
  for (char c : token) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace mv
