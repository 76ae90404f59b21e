#pragma once
// The command table: every command the pages may call, by exact name, with where it runs.
// Each subsystem contributes its rows through one function; the dispatcher joins them.
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "common/result.hpp"

namespace mv {

using json = nlohmann::ordered_json;

// A missing or wrongly typed argument: rejected before the body runs.
struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The JSON type of a value, as argument errors name it.
std::string json_type_name(const json& v);

// Reads a call's arguments by key, each by the rules of its kind.
class Args {
 public:
  Args(std::string_view command, const json& args) : command_(command), args_(args) {}

  std::string string(std::string_view key) const;
  std::optional<std::string> string_or_null(std::string_view key) const;
  double number(std::string_view key) const;
  bool boolean(std::string_view key) const;
  // The raw member for kinds with readers of their own (hit rectangles, tray state);
  // missing reads as null.
  const json& raw(std::string_view key) const;
  // The shell's argument error for a key, with the reader's message.
  [[noreturn]] void reject(std::string_view key, std::string_view message) const;

 private:
  const json& required(std::string_view key, bool (json::*is_kind)() const noexcept,
                       std::string_view expected) const;

  std::string_view command_;
  const json& args_;
};

enum class Runs { main_thread, async_task };

using CommandBody = std::function<Result<json>(App&, const Args&)>;

struct CommandSpec {
  std::string_view name;
  Runs runs;
  CommandBody body;
};

// Rows of each subsystem.
std::vector<CommandSpec> app_commands();
std::vector<CommandSpec> windows_commands();
std::vector<CommandSpec> service_commands();
std::vector<CommandSpec> tray_commands();
std::vector<CommandSpec> update_commands();

// The joined table, sorted by name.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// One call as the shell hands it over. reply is called exactly once, on the main thread.
struct CommandReply {
  bool ok;
  json value;  // the result, or the failure text as a JSON string
};
using ReplyFn = std::function<void(CommandReply)>;

// true: the name is in the table and the call is (or will be) answered exactly once.
// false: unknown name; nothing ran and nothing answered.
bool command_dispatcher(App& app, std::string_view name, const json& args, ReplyFn reply);

}  // namespace mv
