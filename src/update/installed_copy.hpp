#pragma once
// Care, at start, of the installation this copy runs from: folders no longer used go, and the
// menu entry and icons follow `current`, since an update replaces only the version folder.
#include "app/app.hpp"

namespace mv::update {

// Does nothing for a copy in a build folder. What fails is said in the log.
void tidy_installation(App& app);

}  // namespace mv::update
