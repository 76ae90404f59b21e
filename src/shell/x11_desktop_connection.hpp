#pragma once
// The desktop reader's own connection to the X server and what it keeps from it. It owns the
// display: it can be moved but never copied, since two copies would close one display twice.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/x11_desktop.hpp"
#include "shell/x11_work_area.hpp"
// After our own headers: Xlib defines macros (Status, None) that they use as names.
#include <X11/Xlib.h>

namespace mv::shell {

struct CloseDisplay {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

struct X11Desktop::Connection {
  std::unique_ptr<Display, CloseDisplay> display;
  Window root = None;
  bool randr_monitors = false;
  bool screensaver = false;
  struct {
    Atom client_list, current_desktop, frame_extents, strut, strut_partial, workarea;
  } atom{};
  // What the window manager keeps off the monitors, as last read, and the count of screen
  // changes at that time: read again only after a change.
  struct {
    std::vector<Strut> struts;
    std::optional<PhysicalRect> published;
    std::optional<std::uint64_t> changes;
  } reserved;
  std::map<Atom, std::string> atom_names;  // an atom's name never changes
};

}  // namespace mv::shell
