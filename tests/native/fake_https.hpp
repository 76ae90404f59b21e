#pragma once
#include "shell/https.hpp"

namespace mv::test {

class FakeHttps : public shell::Https {};

}  // namespace mv::test
