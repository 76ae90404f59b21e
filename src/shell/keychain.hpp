#pragma once
// A generic password item by service and account.
#include <optional>
#include <string>

#include "common/result.hpp"

namespace mv::shell {

class Keychain {
 public:
  virtual ~Keychain() = default;
  // nullopt: no such item. A failure (locked or refused keyring included) is an error.
  virtual Result<std::optional<std::string>> read(const std::string& service,
                                                  const std::string& account) = 0;
  virtual Status write(const std::string& service, const std::string& account,
                       const std::string& secret) = 0;
  // Removing a missing item succeeds.
  virtual Status remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace mv::shell
