#include "shell/links_gio.hpp"

#include <gio/gio.h>

namespace mv::shell {
namespace {

class GioLinks : public LinkOpener {
 public:
  Status open(const std::string& url) override {
    GError* error = nullptr;
    // No particular application: whatever the user chose for the scheme handles it.
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return done();
    std::string text = error != nullptr ? error->message : "no application could open the link";
    g_clear_error(&error);
    return fail(text);
  }
};

}  // namespace

std::unique_ptr<LinkOpener> make_gio_links() { return std::make_unique<GioLinks>(); }

}  // namespace mv::shell
