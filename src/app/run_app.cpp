#include "app/run_app.hpp"

#include <cstdlib>

namespace mv {

void run_app() { std::exit(0); }

}  // namespace mv
