#pragma once
#include "shell/tray.hpp"

namespace mv::test {

class FakeTray : public shell::Tray {};

}  // namespace mv::test
