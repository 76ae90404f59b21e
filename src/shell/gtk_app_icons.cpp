/*
 * Decodes the program's PNG icons and makes them the default icons of its windows, leaving out
 * those that cannot be read.
 */
#include <gtk/gtk.h>

#include <cstdio>

#include "shell/app_icons.hpp"

namespace mv::shell {

void set_default_window_icons() {
  GList* pictures = nullptr;
  for (auto png : app_icon_pngs()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    bool read = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
    read = gdk_pixbuf_loader_close(loader, nullptr) && read;  // a loader must always be closed
    GdkPixbuf* picture = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the picture, so the list takes its own reference before the loader is
    // released.
    if (picture)
      pictures = g_list_append(pictures, g_object_ref(picture));
    else
      std::fputs("a window icon could not be read\n", stderr);  // generic icon, nothing worse
    g_object_unref(loader);
  }
  gtk_window_set_default_icon_list(pictures);
  // GTK holds its own references by now.
  g_list_free_full(pictures, g_object_unref);
}

}  // namespace mv::shell
