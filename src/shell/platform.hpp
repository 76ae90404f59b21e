#pragma once
// Every platform service the program's own code uses, in one bundle. The real bundle is made
// by the GTK shell at start; unit tests make one of fakes (tests/native/fake_platform.hpp).
#include "shell/desktop.hpp"
#include "shell/https.hpp"
#include "shell/keychain.hpp"
#include "shell/services.hpp"
#include "shell/task_pool.hpp"
#include "shell/tray.hpp"
#include "shell/windows.hpp"

namespace mv::shell {

struct Platform {
  Windows& windows;
  MainThread& main;
  TaskPool& tasks;
  Keychain& keychain;
  Autostart& autostart;
  LinkOpener& links;
  Tray& tray;
  Https& https;
  Desktop& desktop;
  Dirs dirs;
};

}  // namespace mv::shell
