#!/usr/bin/env bash
# Runs one command on a test desktop of its own: an X server, a private session bus, an unlocked
# keyring and a status-notifier watcher standing in for a panel, in a fresh HOME. Everything
# started here is stopped by its own pid when the command ends, when a step fails and when this
# script is told to stop; the command has a time limit, so a stuck test fails instead of hanging.
#   test_desktop.sh [--limit SECONDS] COMMAND [ARGS...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
limit=90
if [ "${1:-}" = --limit ]; then limit=$2; shift 2; fi
[ $# -gt 0 ] || { sed -n 2,6p "$0"; exit 2; }

root=$(mktemp -d "${TMPDIR:-/tmp}/mv-desktop-XXXXXX")
pids=()
stop_all() {
  local pid i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for ((i = 0; i < 40; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  pids=()
  rm -rf "$root"
}
trap stop_all EXIT
trap 'exit 143' TERM INT HUP

fail() { echo "test desktop: $*" >&2; exit 1; }
# Waits up to 10 s for a check to pass, or for the daemon of the given pid to die.
wait_for() {
  local pid=$1 i; shift
  for ((i = 0; i < 200; i++)); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
has_line() { [ -n "$(head -n1 "$1" 2>/dev/null)" ] && [ "$(wc -l < "$1")" -ge 1 ]; }

for tool in Xvfb dbus-daemon dbus-send gnome-keyring-daemon /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
mkdir -p "$root"/{home,run,data,state,config,cache}
chmod 700 "$root/run"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$root/display" >"$root/xvfb.log" 2>&1 &
pids+=($!)
wait_for "${pids[-1]}" has_line "$root/display" || fail "Xvfb did not start: $(cat "$root/xvfb.log")"

# No service folders: nothing is started behind our back, and an unlock prompt fails at once
# as a dismissed one would.
cat >"$root/bus.conf" <<CONF
<busconfig><type>session</type><listen>unix:dir=$root/run</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
CONF
dbus-daemon --nofork --nopidfile --config-file="$root/bus.conf" --print-address=3 3>"$root/bus" &
pids+=($!)
wait_for "${pids[-1]}" has_line "$root/bus" || fail "the session bus did not start"

export DISPLAY=":$(head -n1 "$root/display")"
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$root/bus")"
export HOME="$root/home" XDG_RUNTIME_DIR="$root/run" XDG_DATA_HOME="$root/data"
export XDG_STATE_HOME="$root/state" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 MV_TEST_DESKTOP=1
unset WAYLAND_DISPLAY

owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q true
}
printf 'test-password' >"$root/password"
gnome-keyring-daemon --foreground --unlock --components=secrets <"$root/password" >"$root/keyring.log" 2>&1 &
pids+=($!)
wait_for "${pids[-1]}" owned org.freedesktop.secrets || fail "the keyring did not start: $(cat "$root/keyring.log")"

/usr/bin/python3 "$here/status_notifier_watcher.py" "$root/watcher-ready" &
pids+=($!)
wait_for "${pids[-1]}" owned org.kde.StatusNotifierWatcher || fail "the status-notifier watcher did not start"

timeout --kill-after=5 "$limit" "$@" &
pids+=($!)
wait "${pids[-1]}"
status=$?
[ $status -eq 124 ] && echo "test desktop: the command did not end within $limit s" >&2
exit $status
