#!/usr/bin/env bash
# Installs what the pet needs, builds it, installs it for this user and runs it.
# On a desktop (DISPLAY set) the pet appears there. With no display, it starts a virtual one
# with a window manager and a compositor, runs the pet there and saves a screenshot of the
# screen every few seconds to the file it names.
# The install is per user, without root (scripts/install-user.sh): versioned folders and a
# `current` link under ~/.local/share/<app id>/app, the launcher ~/.local/bin/mivora-pet, a
# desktop entry and icons, so the installed program can update itself.
# No real service is configured by default: the build then talks to a local stand-in of the
# pet service (loopback, trusted through a CA made here), started beside it, so binding, the
# account and unbinding work. MV_SERVICE_ORIGIN=https://... builds for a real service instead;
# that build never starts the stand-in and trusts no local CA.
# The terminal gets one short line for each thing a user wants to know (the virtual screen,
# binding, an installed update, a restart, the end); build output and what the helpers and the
# pet print go to a log file it names.
#   --demo   the stand-in even when MV_SERVICE_ORIGIN is set.
set -euo pipefail
cd "$(dirname "$0")/.."
demo=""
if [ "${1:-}" = "--demo" ] || [ -z "${MV_SERVICE_ORIGIN:-}" ]; then demo=1; fi
bash scripts/install-deps.sh $([ -n "$demo" ] && echo --tests)

build=build
cmake_args=(-DCMAKE_BUILD_TYPE=Release -DMV_BUILD_TESTS=OFF -DMV_TEST_HOOKS=OFF)
[ -n "$demo" ] || cmake_args+=(-DMV_SERVICE_ORIGIN="$MV_SERVICE_ORIGIN" -DMV_EXTRA_CA_FILE=)
if [ -n "$demo" ]; then
  build=build-demo
  bash tests/e2e/make-test-ca.sh "$PWD/$build/test-ca" >/dev/null
  # The stand-in also offers an update: the same program with the next version, signed with a
  # key made here for this folder alone.
  key=$PWD/$build/demo-update-key
  [ -f "$key.pub" ] || minisign -G -W -p "$key.pub" -s "$key.key" >/dev/null
  cmake_args+=(-DMV_SERVICE_ORIGIN=https://localhost:47443 -DMV_EXTRA_CA_FILE="$PWD/$build/test-ca/ca.pem"
               -DMV_APP_IDENTIFIER=com.mivora.desktoppet.demo -DMV_SITE_ORIGIN=https://localhost:47443
               "-DMV_IMAGE_HOST_SOURCES=https://*.mivora.example https://*.storage.example https://localhost:47443"
               -DMV_UPDATE_PUBKEY="$(base64 -w0 "$key.pub")" -DMV_NEXT_VERSION_BUILD=ON)
fi
mkdir -p "$build"
log=$PWD/$build/run-pet.log
: >"$log"
echo "Building the pet (details in $log)"
if ! { cmake -S . -B "$build" "${cmake_args[@]}" && cmake --build "$build" -j"$(nproc)"; } >>"$log" 2>&1; then
  tail -n 20 "$log"
  echo "The build failed; the whole output is in $log" >&2
  exit 1
fi

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
stage=$(mktemp -d)
bash scripts/stage-version.sh "$build/mivora-pet" "$stage/version"
program=$(bash scripts/install-user.sh "$stage/version" "$(cache MV_APP_VERSION)" "$(cache MV_APP_IDENTIFIER)")
rm -rf "$stage"
echo "Installed: $program (launcher ~/.local/bin/mivora-pet)"
if [ -n "$demo" ]; then
  next=$(cache MV_NEXT_VERSION)
  rm -rf "$build/demo-release"
  bash scripts/release.sh --program "$build/mivora-pet-next" --version "$next" --key "$key.key" \
    --url "https://localhost:47443/pkg/mivora-pet-$next-linux-$(uname -m).tar.gz" \
    --out "$build/demo-release" --notes "这是本地替身服务提供的演示更新" >>"$log" 2>&1
fi
current=$(dirname "$program")
service_log=$PWD/$build/service-requests.log
: >"$service_log"

pids=()
display_pid=""
keyring_home=""
ended() { local state; state=$(ps -o stat= -p "$1") || return 0; [[ $state == Z* ]]; }
cleanup() {
  # In the reverse order of starting, the virtual display last: its clients get up to 3 s to
  # end before it goes, instead of each reporting a broken X connection.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for _ in $(seq 30); do
    left=0
    for p in "${pids[@]}"; do ended "$p" || left=1; done
    [ "$left" = 0 ] && break
    sleep 0.1
  done
  [ -z "$display_pid" ] || kill "$display_pid" 2>/dev/null || true
  [ -z "$keyring_home" ] || rm -rf "$keyring_home"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -n "$demo" ]; then
  echo "No real service configured: the local stand-in of the pet service runs beside the pet."
  node tests/e2e/fake-service/server.js --demo --port 47443 --ca-dir "$build/test-ca" \
    --update-dir "$build/demo-release" --log "$service_log" >>"$log" 2>&1 &
  pids+=($!)
fi

if [ -z "${DISPLAY:-}" ]; then
  fifo=$(mktemp -u); mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" 2>/dev/null & display_pid=$!
  read -r num <"$fifo"; rm -f "$fifo"
  export DISPLAY=":$num"
  eval "$(dbus-launch --sh-syntax)"; pids+=("$DBUS_SESSION_BUS_PID")
  # Nobody can answer a keyring prompt on a virtual screen: a throwaway keyring, unlocked,
  # whose files live in a temporary folder (the user's own keyrings are not touched).
  keyring_home=$(mktemp -d)
  head -c 24 /dev/urandom | base64 | XDG_DATA_HOME="$keyring_home" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  pids+=($!)
  # The window manager and the compositor talk a lot about a virtual screen: into the log.
  openbox --sm-disable >>"$log" 2>&1 & pids+=($!)
  sleep 1
  xcompmgr >>"$log" 2>&1 & pids+=($!)
  shot="$PWD/pet-screen.png"
  echo "No display: the pet runs on a virtual screen ($DISPLAY). Screenshot every 5 s: $shot"
  ( while sleep 5; do "$build/mv-overlay-shot" "$shot.tmp" && mv "$shot.tmp" "$shot"; done ) &
  pids+=($!)
fi
# The version folder `current` names, e.g. 1.0.10 for versions/1.0.10-a1b2c3.
version_of() { local name; name=$(basename "$(readlink "$1" 2>/dev/null)"); echo "${name%-*}"; }

# Turns what the pet and the stand-in leave behind into one line per change: the service's
# request log tells binding and unbinding, the `current` link an installed update, and the
# running program's file a restart (an update restart keeps the process and runs the new file).
last_line_of() { grep -n "\"path\":\"/api/$1" "$service_log" | tail -n 1 | cut -d: -f1 | grep . || echo 0; }
report_changes() {
  local pet=$1 bound=0 installed running now
  installed=$(version_of "$current")
  running=$(readlink "/proc/$pet/exe" 2>/dev/null || true)
  while kill -0 "$pet" 2>/dev/null; do
    sleep 1
    if [ -n "$demo" ]; then
      # Bound while the last session request came after the last unbinding.
      now=$(( $(last_line_of desktopPet/session) > $(last_line_of desktopPet/logout) ))
      if [ "$now" != "$bound" ]; then
        bound=$now
        if [ "$bound" = 1 ]; then echo "Bound: the pet is the stand-in account's pet now."
        else echo "Unbound: the template pet is back."; fi
      fi
    fi
    now=$(version_of "$current")
    [ "$now" = "$installed" ] || { installed=$now; echo "Update installed: version $now."; }
    now=$(readlink "/proc/$pet/exe" 2>/dev/null || true)
    if [ -n "$now" ] && [ "$now" != "$running" ]; then
      running=$now; echo "Restarted: the pet runs version $(basename "$(dirname "$now")" | sed 's/-[^-]*$//')."
    fi
  done
}

# In the background and waited for, so that a TERM sent to this script stops everything at
# once instead of waiting for the pet to end.
"$program" >>"$log" 2>&1 &
pet=$!
pids+=("$pet")
echo "The pet is running (version $(version_of "$current")). Quit it from its tray menu or its launcher."
report_changes "$pet" &
pids+=($!)
status=0
wait "$pet" || status=$?
if [ "$status" = 0 ]; then
  echo "The pet has quit."
else
  echo "The pet ended with status $status; what it printed is in $log" >&2
fi
exit "$status"
