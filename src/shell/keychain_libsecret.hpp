#pragma once
// The keychain on the Secret Service (gnome-keyring, KWallet's bridge, ...) through libsecret.
#include <memory>

#include "shell/keychain.hpp"

namespace mv::shell {

std::unique_ptr<Keychain> make_libsecret_keychain();

}  // namespace mv::shell
