#pragma once
#include "shell/desktop.hpp"

namespace mv::test {

class FakeDesktop : public shell::Desktop {};

}  // namespace mv::test
