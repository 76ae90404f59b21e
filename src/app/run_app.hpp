#pragma once

namespace mv {

// The program's entry on the main thread; does not return while the program runs.
[[noreturn]] void run_app();

}  // namespace mv
