// The desktop reader's connection owns its display: a copy would close it a second time while
// the first is still in use.
#include <type_traits>

#include "shell/x11_desktop_connection.hpp"

namespace mv::shell {
namespace {

using Connection = X11Desktop::Connection;
static_assert(!std::is_copy_constructible_v<Connection>);
static_assert(!std::is_copy_assignable_v<Connection>);
static_assert(std::is_nothrow_move_constructible_v<Connection>);
static_assert(std::is_nothrow_move_assignable_v<Connection>);

}  // namespace
}  // namespace mv::shell
