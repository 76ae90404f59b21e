#pragma once
// Whether the session's screen is locked, asked of the session's screen saver and of the
// login manager over D-Bus with a short timeout. Any failure to ask reads as not locked.

namespace mv::shell {

bool session_screen_locked();

}  // namespace mv::shell
