/*
 * Supplies the rows that command_table joins with those of the other subsystems. Each lambda reads
 * its arguments into locals before it calls the handler, so a missing or wrongly typed one throws
 * ArgumentError and the handler never starts; run_body turns that throw into a failed reply. Every
 * row here is marked main_thread, so command_dispatcher answers the call before it returns, and a
 * slow handler holds up its caller.
 */
#include "app/commands.hpp"
#include "app/debug_log.hpp"
#include "app/links_autostart.hpp"
#include "app/named_windows.hpp"
#include "app/system_info.hpp"

namespace mv {

std::vector<CommandSpec> app_commands() {
  return {
      {"open_window", Runs::main_thread,
       [](App& app, const Args& a) -> Result<json> {
         auto label = a.string("label");
         return open_window(app, label);
       }},
      {"close_window", Runs::main_thread,
       [](App& app, const Args& a) -> Result<json> {
         auto label = a.string("label");
         return close_window(app, label);
       }},
      {"system_info", Runs::main_thread,
       [](App& app, const Args&) -> Result<json> { return system_info(app); }},
      {"debug_log", Runs::main_thread,
       [](App& app, const Args& a) -> Result<json> {
         auto line = a.string("line");
         return debug_log(app, line);
       }},
      {"autostart_get", Runs::main_thread,
       [](App& app, const Args&) -> Result<json> { return autostart_get(app); }},
      {"autostart_set", Runs::main_thread,
       [](App& app, const Args& a) -> Result<json> {
         auto enabled = a.boolean("enabled");
         return autostart_set(app, enabled);
       }},
      {"open_url", Runs::main_thread,
       [](App& app, const Args& a) -> Result<json> {
         auto url = a.string("url");
         return open_url(app, url);
       }},
  };
}

}  // namespace mv
