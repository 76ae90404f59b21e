/*
 * Reports other programs' windows to the pages, in logical pixels. A walk over the desktop's
 * window stack passes windows through qualifying_entry, which drops those that do not count and
 * scales the rest, until enough are found; classify_window then marks video players and
 * full-screen windows. The change event is a one-shot: the shared flag windows_change_told lets
 * one event out, and later changes stay silent until front_window or window_list clears it.
 */
#include "windows/window_stack.hpp"

#include <cctype>
#include <cmath>
#include <cwctype>
#include <locale.h>
#include <unistd.h>

#include "common/text.hpp"

namespace mv {


json to_json(const FrontWindowInfo& info) {
  return {{"id", info.id},         {"x", info.x},         {"y", info.y},
          {"width", info.width},   {"height", info.height}, {"video", info.video},
          {"fullscreen", info.fullscreen}};
}

namespace {

// Missing facts count in the window's favour: one without a type passes, and desktops are compared
// only when both the window's and the current one are known.
bool ordinary(const shell::StackWindow& w, const std::optional<std::uint32_t>& current_desktop) {
  using Type = shell::StackWindowType;
  if (w.type != Type::absent && w.type != Type::normal && w.type != Type::dialog) return false;
  if (w.above_or_below || !w.viewable) return false;
  // A window with this value shows on every desktop, so comparing it with the current number would
  // wrongly drop it.
  constexpr std::uint32_t ALL_DESKTOPS = 0xFFFFFFFF;
  if (w.desktop && current_desktop && *w.desktop != ALL_DESKTOPS && *w.desktop != *current_desktop)
    return false;
  return true;
}

// Decodes valid UTF-8 (the caller made it so) into code points.
std::u32string decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte alone decides the length, which is why the input must be valid: a sequence cut
    // short would be read past its end. For C3 A9 the length is 2, the lead leaves 3, and (3 << 6)
    // | 0x29 gives 0xE9.
    const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Reverses decode, using the shortest form that holds the code point: 0xE9 becomes C3 A9 again.
void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Unicode lower case whatever the process locale is.
std::string lower_case(std::string_view text) {
  // Made on the first call and kept for the life of the process. If it cannot be made it stays
  // null, and only characters below 0x80 are lowered.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::string out;
  for (char32_t cp : decode(to_valid_utf8(text))) {
    wint_t lower = unicode ? towlower_l(static_cast<wint_t>(cp), unicode)
                           : (cp < 0x80 ? static_cast<wint_t>(std::tolower(static_cast<int>(cp)))
                                        : static_cast<wint_t>(cp));
    encode(static_cast<char32_t>(lower), out);
  }
  return out;
}

bool near(double a, double b) { return std::fabs(a - b) <= FULLSCREEN_TOLERANCE; }

// Taken once per walk, so that its windows are all judged by the same desktop, process id and
// scale.
StackFilter filter_now(shell::Desktop& desktop) {
  return StackFilter{desktop.current_desktop(), static_cast<std::int64_t>(::getpid()),
                     desktop.scale_factor()};
}

// A failed query is no error for the callers: without monitors, no window is marked full screen.
std::vector<shell::Monitor> monitors_or_none(shell::Desktop& desktop) {
  auto monitors = desktop.monitors();
  return monitors ? std::move(*monitors) : std::vector<shell::Monitor>{};
}

// Cleared before a read: a change during it is told, so the next check reads again.
void asked_for_windows(App& app) { app.state->windows_change_told = false; }

}  // namespace

std::optional<WindowEntry> qualifying_entry(const shell::StackWindow& w, const StackFilter& filter) {
  if (!ordinary(w, filter.current_desktop)) return std::nullopt;
  // Our own windows are never someone else's.
  if (w.pid && *w.pid == filter.own_pid) return std::nullopt;
  // A window that states no opacity passes.
  if (w.opacity && *w.opacity < MIN_WINDOW_ALPHA) return std::nullopt;
  // Written as a negation so that a NaN scale is refused too; it also keeps zero out of the
  // divisions below.
  if (!w.frame || !(filter.scale > 0)) return std::nullopt;
  const double s = filter.scale;
  WindowEntry entry{static_cast<std::int64_t>(w.id), w.frame->position.x / s,
                    w.frame->position.y / s,          w.frame->size.width / s,
                    w.frame->size.height / s,         ""};
  // The minimum applies to logical pixels: at scale 2, a window 200 physical pixels wide is
  // measured as 100.
  if (entry.width < MIN_WINDOW_WIDTH || entry.height < MIN_WINDOW_HEIGHT) return std::nullopt;
  // An owner text over the limit is left out, but the window still counts, with an empty owner.
  if (w.owner.size() <= MAX_OWNER_BYTES) entry.owner = to_valid_utf8(w.owner);
  return entry;
}

bool is_video_player(std::string_view owner) {
  const std::string lower = lower_case(owner);
  // Matches anywhere in the owner text. Only that text is lowered, so the listed names must be in
  // lower case themselves.
  for (auto name : VIDEO_PLAYER_NAMES)
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

FrontWindowInfo classify_window(const WindowEntry& e, const std::vector<shell::Monitor>& monitors) {
  FrontWindowInfo info{e.number, e.x, e.y, e.width, e.height, is_video_player(e.owner), false};
  for (const auto& m : monitors) {
    const double s = m.scale;
    // Compared with the monitor's whole rectangle, not its work area, so a window that merely
    // fills the space beside a panel does not count. All four values must fit the same monitor.
    if (near(e.x, m.position.x / s) && near(e.y, m.position.y / s) &&
        near(e.width, m.size.width / s) && near(e.height, m.size.height / s)) {
      info.fullscreen = true;
      break;
    }
  }
  return info;
}

std::vector<WindowEntry> list_windows(shell::Desktop& desktop, std::size_t limit) {
  std::vector<WindowEntry> entries;
  // Needed because the limit is tested only after an entry is added: without this, a limit of 0
  // would still return one window.
  if (limit == 0) return entries;
  const StackFilter filter = filter_now(desktop);
  desktop.visit_stack([&](const shell::StackWindow& w) {
    if (auto entry = qualifying_entry(w, filter)) entries.push_back(std::move(*entry));
    return entries.size() < limit;
  });
  return entries;
}

std::optional<FrontWindowInfo> evaluate_front_window(shell::Desktop& desktop) {
  // Takes the first window that qualifies as the front one, so it relies on the stack being
  // visited from the top down.
  auto front = list_windows(desktop, 1);
  if (front.empty()) return std::nullopt;
  return classify_window(front.front(), monitors_or_none(desktop));
}

void tell_window_changes(App& app) {
  app.platform.desktop.on_stack_change([app] {
    // Sets and reads the flag in one step, so when several threads report changes at once, only
    // one of them posts the event.
    if (app.state->windows_change_told.exchange(true)) return;
    // Posted: the desktop calls from inside its own reads, on any thread.
    app.platform.main.post([app] {
      (void)app.platform.windows.emit(WINDOWS_CHANGED_EVENT, nullptr);
    });
  });
}

Result<json> front_window(App& app) {
  asked_for_windows(app);
  auto front = evaluate_front_window(app.platform.desktop);
  return front ? to_json(*front) : json(nullptr);
}

Result<json> window_list(App& app) {
  asked_for_windows(app);
  auto& desktop = app.platform.desktop;
  const auto monitors = monitors_or_none(desktop);
  json list = json::array();
  for (const auto& entry : list_windows(desktop, WINDOW_LIST_LIMIT))
    list.push_back(to_json(classify_window(entry, monitors)));
  return list;
}

Result<json> foreground_busy(App& app) {
  // Leaves windows_change_told as it is, unlike front_window, so this question does not allow the
  // next change event.
  auto front = evaluate_front_window(app.platform.desktop);
  return json(front && front->fullscreen);
}

Result<json> screen_locked(App& app) { return json(app.platform.desktop.screen_locked()); }

Result<json> user_idle_seconds(App& app) {
  // Unknown idle time counts as none, so the user reads as present rather than away.
  auto idle = app.platform.desktop.idle_seconds();
  return json(idle ? *idle : 0.0);
}

}  // namespace mv
