#pragma once
// Opening links with the desktop's default handler (GIO).
#include <memory>

#include "shell/services.hpp"

namespace mv::shell {

std::unique_ptr<LinkOpener> make_gio_links();

}  // namespace mv::shell
