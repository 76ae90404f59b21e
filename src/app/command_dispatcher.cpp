/*
 * Finds a command by name, runs its body and delivers one reply. The table is built and sorted on
 * first use, and find_command searches it by halves. A body reads its arguments through Args,
 * whose readers throw ArgumentError on bad input; run_body turns that, and other standard
 * exceptions, into a failed reply. Main-thread commands reply before command_dispatcher returns,
 * the others from a task that posts the answer back.
 */
#include <algorithm>

#include "app/commands.hpp"

namespace mv {
namespace {

// Args::raw returns a reference, so an absent key needs a null that outlives the call.
const json& null_json() {
  static const json null_value;
  return null_value;
}

CommandReply to_reply(Result<json>&& result) {
  if (result.ok()) return {true, std::move(result.value())};
  return {false, json(result.error())};
}

}  // namespace

std::string json_type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    case json::value_t::discarded:
      return "nothing";
    // Signed, unsigned and floating-point values are separate types in the library but share one
    // name here.
    default:
      return "number";
  }
}

const json& Args::raw(std::string_view key) const {
  // Arguments that are not an object, such as an array or null, read as if every key were missing.
  if (!args_.is_object()) return null_json();
  auto it = args_.find(key);
  return it == args_.end() ? null_json() : *it;
}

void Args::reject(std::string_view key, std::string_view message) const {
  throw ArgumentError("invalid args `" + std::string(key) + "` for command `" +
                      std::string(command_) + "`: " + std::string(message));
}

const json& Args::required(std::string_view key, bool (json::*is_kind)() const noexcept,
                           std::string_view expected) const {
  const json& v = raw(key);
  if (!(v.*is_kind)()) {
    // An explicit null lands here too, so {"label": null} and {} give the same "missing required
    // key" message, while {"label": 5} gives "invalid type: number, expected a string".
    if (v.is_null())
      reject(key, "command " + std::string(command_) + " missing required key " + std::string(key));
    reject(key, "invalid type: " + json_type_name(v) + ", expected " + std::string(expected));
  }
  return v;
}

std::string Args::string(std::string_view key) const {
  return required(key, &json::is_string, "a string").get<std::string>();
}

std::optional<std::string> Args::string_or_null(std::string_view key) const {
  const json& v = raw(key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string())
    reject(key, "invalid type: " + json_type_name(v) + ", expected a string or null");
  return v.get<std::string>();
}

double Args::number(std::string_view key) const {
  return required(key, &json::is_number, "a number").get<double>();
}

bool Args::boolean(std::string_view key) const {
  return required(key, &json::is_boolean, "a boolean").get<bool>();
}

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = [] {
    std::vector<CommandSpec> all;
    // part is a copy of the list's element, which is const, so moving the rows out of it is
    // allowed.
    for (auto part : {app_commands(), windows_commands(), service_commands(), tray_commands(),
                      update_commands()})
      for (auto& spec : part) all.push_back(std::move(spec));
    // find_command's binary search depends on this order; on an unsorted table it would miss
    // existing names.
    std::sort(all.begin(), all.end(),
              [](const CommandSpec& a, const CommandSpec& b) { return a.name < b.name; });
    return all;
  }();
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  const auto& table = command_table();
  // lower_bound yields the first name not less than the one asked for: "debug" lands on
  // "debug_log", so the equality test below must turn it down. The returned pointer stays valid
  // because the table is static and never changes once built.
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const CommandSpec& s, std::string_view n) { return s.name < n; });
  return it != table.end() && it->name == name ? &*it : nullptr;
}

namespace {

CommandReply run_body(const CommandSpec& spec, App& app, const json& args) {
  try {
    Args reader(spec.name, args);
    // ArgumentError is itself a std::exception, so its handler has to come first to keep the
    // message free of the "failed:" prefix.
    return to_reply(spec.body(app, reader));
  } catch (const ArgumentError& e) {
    return {false, json(e.what())};
  } catch (const std::exception& e) {
    // A body that throws (bad data deep inside, no memory) fails this call, not the program.
    return {false, json(std::string("command ") + std::string(spec.name) + " failed: " + e.what())};
  }
}

}  // namespace

bool command_dispatcher(App& app, std::string_view name, const json& args, ReplyFn reply) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return false;
  if (spec->runs == Runs::main_thread) {
    reply(run_body(*spec, app, args));
    return true;
  }
  // The task owns its copies; its answer crosses back to the main thread.
  app.platform.tasks.spawn([spec, &app, args, reply = std::move(reply)]() mutable {
    // The reader inside run_body refers to args, which is the closure's own copy and so outlives
    // the body. app is captured by reference and must outlive the task.
    CommandReply answer = run_body(*spec, app, args);
    app.platform.main.post([reply = std::move(reply), answer = std::move(answer)]() mutable {
      reply(std::move(answer));
    });
  });
  return true;
}

}  // namespace mv
