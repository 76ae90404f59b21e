#pragma once
// Start-up and the paths that show a window by themselves: the setup step, a later launch
// handing over, and the bind window shown a moment after a start without a device token.
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "common/result.hpp"

namespace mv {

inline constexpr int BIND_WINDOW_DELAY_MS = 1200;

// Runs once on the main thread after the windows exist; a failure is fatal.
Status setup_app(App& app);
void hide_on_close_request(App& app, std::string_view label);
// The argument of the desktop entry's quit action; any other launch argument is ignored.
inline constexpr std::string_view QUIT_ARGUMENT = "--quit";
// Whether a launch's arguments (the program's own name first) ask the running pet to quit.
bool asks_to_quit(const std::vector<std::string>& args);
void on_second_instance(App& app, const std::vector<std::string>& args,
                        const std::string& working_dir);
void open_bind_window_later(App app);

}  // namespace mv
