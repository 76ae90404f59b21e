#pragma once
// The device token: the secret the service hands out at binding. It lives only in the keychain.
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace mv {

inline constexpr std::size_t DEVICE_TOKEN_LEN = 64;
inline constexpr char DEVICE_TOKEN_ACCOUNT[] = "device-token";
inline constexpr char KEYCHAIN_DENIED[] = "KEYCHAIN_DENIED";

// The keychain item that holds the token.
struct KeychainEntry {
  std::string service;
  std::string account;
};
KeychainEntry device_token_entry(const App& app);

// The token as stored (not checked), nullopt when no item exists, KEYCHAIN_DENIED for every
// other failure (a locked or refused keyring included).
Result<std::optional<std::string>> read_device_token(App& app);

// 64 ASCII hex digits, either case.
bool is_device_token_format(std::string_view token);

}  // namespace mv
