#pragma once
// The GTK 3 + WebKitGTK window shell: one window with one web view per row of the window
// table, all views sharing one web process and one persistent data store; the page scheme;
// the bridge between pages and the command handler; events to pages.
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "config/app_context.hpp"
#include "shell/windows.hpp"

namespace mv::shell {

// Answers a page's command call exactly once through reply(ok, value); returns false (and
// never replies) when the name is not a command of the program.
using PageReply = std::function<void(bool ok, nlohmann::ordered_json value)>;
using CommandHandler = std::function<bool(std::string_view window_label, std::string_view name,
                                          const nlohmann::ordered_json& args, PageReply reply)>;

struct GtkWindowRecord;

class GtkShell final : public Windows, public MainThread {
 public:
  // Opens the X display (the X11 backend is forced); a failure text when there is none.
  static Result<std::unique_ptr<GtkShell>> open(const AppContext& context,
                                                const std::string& data_dir);
  ~GtkShell() override;

  // Creates every window of the table, loads its page, shows the visible ones.
  void create_windows(CommandHandler handler);
  // Runs the event loop; never returns.
  [[noreturn]] void run();

  // Windows
  bool exists(std::string_view label) override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status set_focusable(std::string_view label, bool focusable) override;
  Status set_always_on_top(std::string_view label, bool on_top) override;
  Status set_visible_on_all_workspaces(std::string_view label, bool visible) override;
  Status set_input_area(std::string_view label, InputArea area) override;
  Status set_input_rects(std::string_view label, std::vector<InputRect> rects) override;
  Status set_position(std::string_view label, double x, double y) override;
  Result<bool> is_visible(std::string_view label) override;
  Result<PhysicalPosition> outer_position(std::string_view label) override;
  Result<PhysicalSize> inner_size(std::string_view label) override;
  Result<double> scale_factor(std::string_view label) override;
  unsigned long native_id(std::string_view label) override;
  Status on_close_requested(std::string_view label, std::function<void()> handler) override;
  Status emit(std::string_view event, const nlohmann::ordered_json& payload) override;

  // MainThread
  bool is_current() const override;
  bool post(std::function<void()> fn) override;
  bool post_after(unsigned delay_ms, std::function<void()> fn) override;
  [[noreturn]] void exit(int code) override;

  // Runs a script as the body of an async function in a window's page and hands its JSON
  // answer (or the failure text) to done, on the main thread. Used by the test socket only.
  void evaluate(std::string_view label, const std::string& script,
                std::function<void(Result<nlohmann::ordered_json>)> done);

  // Called by the web view glue (main thread).
  void handle_page_message(GtkWindowRecord& window, const std::string& kind,
                           const std::string& name, const std::string& args_text, PageReply reply);
  void deliver_event(GtkWindowRecord& window, std::string_view event, const std::string& payload);
  // The web process behind a window's view ended (not by a restart of ours).
  void web_process_ended(GtkWindowRecord& window);

 private:
  explicit GtkShell(const AppContext& context, const std::string& data_dir);
  GtkWindowRecord* find(std::string_view label);
  template <class T, class Fn>
  Result<T> on_main(std::string_view label, Fn&& fn);
  Status emit_to(std::string_view target, std::string_view event, const std::string& payload);
  void revive_views();

  const AppContext& context_;
  std::string data_dir_;
  std::thread::id main_thread_;
  CommandHandler handler_;
  std::map<std::string, std::unique_ptr<GtkWindowRecord>, std::less<>> windows_;
  unsigned long next_listener_id_ = 1;
  bool exiting_ = false;
  bool revive_pending_ = false;
};

}  // namespace mv::shell
