#pragma once
// One HTTPS request with custom headers and a total time limit.
#include "common/result.hpp"

namespace mv::shell {

class Https {
 public:
  virtual ~Https() = default;
};

}  // namespace mv::shell
