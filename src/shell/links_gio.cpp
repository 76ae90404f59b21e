/*
 * Opens a URL with the desktop's handler, using a launch context from which the environment
 * settings this program added for itself are removed, so the started application does not inherit
 * them.
 */
#include "shell/links_gio.hpp"

#include <gio/gio.h>

#include "shell/process_environment.hpp"

namespace mv::shell {
namespace {

class GioLinks : public LinkOpener {
 public:
  Status open(const std::string& url) override {
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const auto& name : names_added_at_start())
      g_app_launch_context_unsetenv(context, name.c_str());
    GError* error = nullptr;
    // No particular application: whatever the user chose for the scheme handles it.
    const bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
    g_object_unref(context);
    if (launched) return done();
    // Copied now, because g_clear_error frees the message before the failure is returned.
    std::string text = error != nullptr ? error->message : "no application could open the link";
    g_clear_error(&error);
    return fail(text);
  }
};

}  // namespace

std::unique_ptr<LinkOpener> make_gio_links() { return std::make_unique<GioLinks>(); }

}  // namespace mv::shell
