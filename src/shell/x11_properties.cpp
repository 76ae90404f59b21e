/*
 * Copies window properties out of Xlib's reply buffers into C++ values: each reader fetches from
 * the start of the property, checks the item width, and returns a copy before the buffer is freed.
 */
#include "shell/x11_properties.hpp"

#include <X11/Xatom.h>

namespace mv::shell {

namespace {

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
  ~Property() {
    if (data) XFree(data);
  }
};

bool fetch(Display* d, Window w, Atom property, Atom type, long length_32, Property& out) {
  unsigned long after = 0;
  return XGetWindowProperty(d, w, property, 0, length_32, False, type, &out.type, &out.format,
                            &out.count, &after, &out.data) == Success &&
         out.data != nullptr && out.type != None;
}

}  // namespace

std::optional<std::vector<unsigned long>> read_longs(Display* d, Window w, Atom property, Atom type,
                                                     long max_items) {
  Property p;
  if (!fetch(d, w, property, type, max_items, p) || p.format != 32) return std::nullopt;
  // Xlib hands 32-bit items as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(p.data);
  return std::vector<unsigned long>(items, items + p.count);
}

std::optional<unsigned long> read_long(Display* d, Window w, Atom property, Atom type) {
  auto items = read_longs(d, w, property, type, 1);
  // A property of another type comes back with its real type but no items, so the list can be
  // empty.
  if (!items || items->empty()) return std::nullopt;
  // Where long has 64 bits, Xlib sign-extends each item; the mask turns an all-ones value back
  // into 4294967295.
  return items->front() & 0xFFFFFFFFUL;
}

std::optional<std::string> read_bytes(Display* d, Window w, Atom property, long max_bytes) {
  Property p;
  // Xlib counts the length in 32-bit units, so it is rounded up: 1024 bytes ask for 256.
  if (!fetch(d, w, property, AnyPropertyType, (max_bytes + 3) / 4, p) || p.format != 8)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(p.data), p.count);
}

}  // namespace mv::shell
