/*
 * Backs the token commands by reading, writing and removing one keychain item, and answers with
 * the token or JSON null.
 */
#include "service/token_commands.hpp"

#include "common/text.hpp"
#include "service/device_token.hpp"

namespace mv {

using json = nlohmann::ordered_json;

Result<json> token_get(App& app) {
  auto token = read_device_token(app);
  if (!token) return fail(token.error());
  // Two layers: the Result above says whether the read worked, the optional here whether a token
  // exists.
  if (!*token) return json(nullptr);
  // A damaged item of another program must not break the reply's JSON text.
  return json(to_valid_utf8(**token));
}

Result<json> token_set(App& app, const std::string& token) {
  // Checked before the keychain is touched, so a stored token survives a rejected one.
  if (!is_device_token_format(token)) return fail("令牌格式不对");
  KeychainEntry entry = device_token_entry(app);
  if (auto stored = app.platform.keychain.write(entry.service, entry.account, token); !stored)
    return fail(stored.error());
  return json(nullptr);
}

Result<json> token_clear(App& app) {
  KeychainEntry entry = device_token_entry(app);
  if (auto removed = app.platform.keychain.remove(entry.service, entry.account); !removed)
    return fail(removed.error());
  return json(nullptr);
}

}  // namespace mv
