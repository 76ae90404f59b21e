/*
 * Builds the table that ties command names to their handlers and to where each one runs. Handlers
 * take named arguments from Args, pass them to the function that does the work and return its
 * result; api_call is registered as an async task, the others run on the main thread.
 */
#include "app/commands.hpp"
#include "service/api_call.hpp"
#include "service/installation_id.hpp"
#include "service/qr_svg.hpp"
#include "service/token_commands.hpp"

namespace mv {

std::vector<CommandSpec> service_commands() {
  return {
      {"installation_id", Runs::main_thread,
       [](App& app, const Args&) -> Result<json> {
         // The id arrives as a plain string, so success is wrapped into JSON here.
         auto id = installation_id(app);
         if (!id) return fail(id.error());
         return json(*id);
       }},
      {"token_get", Runs::main_thread, [](App& app, const Args&) { return token_get(app); }},
      {"token_set", Runs::main_thread,
       [](App& app, const Args& a) {
         auto token = a.string("token");
         return token_set(app, token);
       }},
      {"token_clear", Runs::main_thread, [](App& app, const Args&) { return token_clear(app); }},
      {"api_call", Runs::async_task,
       [](App& app, const Args& a) {
         auto method = a.string("method");
         auto path = a.string("path");
         auto body = a.string_or_null("body");
         return api_call(app, method, path, body);
       }},
      {"qr_svg", Runs::main_thread,
       [](App&, const Args& a) {
         auto text = a.string("text");
         return qr_svg(text);
       }},
  };
}

}  // namespace mv
