#pragma once
// Reading window properties over Xlib. A window that vanished reads as having none: the
// toolkit's error handler ignores errors of connections it did not open, and every call here
// checks its status.
#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace mv::shell {

// 32-bit items (CARDINAL, ATOM, WINDOW) of a property of the given type, at most max_items.
std::optional<std::vector<unsigned long>> read_longs(Display* display, Window window, Atom property,
                                                     Atom type, long max_items);
std::optional<unsigned long> read_long(Display* display, Window window, Atom property, Atom type);
// 8-bit text of a property, at most max_bytes.
std::optional<std::string> read_bytes(Display* display, Window window, Atom property,
                                      long max_bytes);

}  // namespace mv::shell
