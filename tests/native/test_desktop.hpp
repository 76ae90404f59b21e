#pragma once
// Tests that need a whole desktop (an X server, a session bus, an unlocked keyring and a
// status-notifier watcher) run there only: CTest starts each of them on a test desktop of its
// own through test_desktop.sh, and the other runs leave them out. Never on a user's own
// session: they lock its keyring and own names on its bus.
#include <gtest/gtest.h>

#include <cstdlib>

#define MV_REQUIRE_TEST_DESKTOP()                                             \
  do {                                                                        \
    if (!std::getenv("MV_TEST_DESKTOP"))                                      \
      GTEST_SKIP() << "runs on a test desktop: tests/native/test_desktop.sh"; \
  } while (false)
