#pragma once
// Other applications' windows from front to back, the front one with two flags, screen lock
// and idle time.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "common/result.hpp"
#include "shell/desktop.hpp"

namespace mv {

inline constexpr double MIN_WINDOW_ALPHA = 0.1;
inline constexpr double MIN_WINDOW_WIDTH = 160;
inline constexpr double MIN_WINDOW_HEIGHT = 100;
inline constexpr double FULLSCREEN_TOLERANCE = 2.0;
inline constexpr std::size_t WINDOW_LIST_LIMIT = 24;
// Owner names longer than this are not read.
inline constexpr std::size_t MAX_OWNER_BYTES = 255;

// Substrings of a lower-cased owner name that mark a video player.
inline constexpr std::array<std::string_view, 22> VIDEO_PLAYER_NAMES = {
    "iina",     "vlc",          "quicktime", "mpv",    "infuse",  "movist",
    "elmedia",  "potplayer",    "kmplayer",  "mpc-hc", "wmplayer", "video.ui",
    "media.player", "qqlive",   "腾讯视频",  "爱奇艺", "qyclient", "iqiyi",
    "优酷",     "youku",        "哔哩哔哩",  "bilibili"};

// One qualifying window, bounds in logical pixels.
struct WindowEntry {
  std::int64_t number = 0;
  double x = 0, y = 0, width = 0, height = 0;
  std::string owner;
};

struct FrontWindowInfo {
  std::int64_t id = 0;
  double x = 0, y = 0, width = 0, height = 0;
  bool video = false;
  bool fullscreen = false;
};

json to_json(const FrontWindowInfo& info);

// What decides whether a window of the stack is listed.
struct StackFilter {
  std::optional<std::uint32_t> current_desktop;
  std::int64_t own_pid = 0;
  double scale = 1;
};

// The entry for an ordinary, visible, large enough window of another process; else nothing.
std::optional<WindowEntry> qualifying_entry(const shell::StackWindow& window,
                                            const StackFilter& filter);
bool is_video_player(std::string_view owner);
FrontWindowInfo classify_window(const WindowEntry& entry,
                                const std::vector<shell::Monitor>& monitors);

std::vector<WindowEntry> list_windows(shell::Desktop& desktop, std::size_t limit);
std::optional<FrontWindowInfo> evaluate_front_window(shell::Desktop& desktop);

// Sent to the pages when the answers of front_window and window_list may have changed since
// either was last asked.
inline constexpr const char* WINDOWS_CHANGED_EVENT = "desktop-windows-changed";
// From now on, changes of the desktop's windows are told to the pages.
void tell_window_changes(App& app);

Result<json> front_window(App& app);
Result<json> window_list(App& app);
Result<json> foreground_busy(App& app);
Result<json> screen_locked(App& app);
Result<json> user_idle_seconds(App& app);

}  // namespace mv
