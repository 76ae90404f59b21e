#!/usr/bin/env bash
# Installs what the pet needs, builds it and runs it.
# On a desktop (DISPLAY set) the pet appears there. With no display, it starts a virtual one
# with a window manager and a compositor, runs the pet there and saves a screenshot of the
# screen every few seconds to the file it names.
#   --demo   build against a local fake of the pet service (loopback) so binding, the account
#            and unbinding can be tried without the real service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh $([ "${1:-}" = "--demo" ] && echo --tests)

build=build
cmake_args=(-DCMAKE_BUILD_TYPE=Release -DMV_BUILD_TESTS=OFF -DMV_TEST_HOOKS=OFF)
if [ "${1:-}" = "--demo" ]; then
  build=build-demo
  bash tests/e2e/make-test-ca.sh "$PWD/$build/test-ca" >/dev/null
  cmake_args+=(-DMV_SERVICE_ORIGIN=https://localhost:47443 -DMV_EXTRA_CA_FILE="$PWD/$build/test-ca/ca.pem"
               -DMV_APP_IDENTIFIER=com.mivora.desktoppet.demo
               "-DMV_IMAGE_HOST_SOURCES=https://*.mivora.example https://*.storage.example https://localhost:47443")
fi
cmake -S . -B "$build" "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"

pids=()
keyring_home=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -z "$keyring_home" ] || rm -rf "$keyring_home"
}
trap cleanup EXIT INT TERM

if [ "${1:-}" = "--demo" ]; then
  node tests/e2e/fake-service/server.js --demo --port 47443 --ca-dir "$build/test-ca" &
  pids+=($!)
fi

if [ -z "${DISPLAY:-}" ]; then
  fifo=$(mktemp -u); mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" 2>/dev/null & pids+=($!)
  read -r num <"$fifo"; rm -f "$fifo"
  export DISPLAY=":$num"
  eval "$(dbus-launch --sh-syntax)"; pids+=("$DBUS_SESSION_BUS_PID")
  # Nobody can answer a keyring prompt on a virtual screen: a throwaway keyring, unlocked,
  # whose files live in a temporary folder (the user's own keyrings are not touched).
  keyring_home=$(mktemp -d)
  head -c 24 /dev/urandom | base64 | XDG_DATA_HOME="$keyring_home" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  pids+=($!)
  openbox --sm-disable & pids+=($!)
  sleep 1
  xcompmgr & pids+=($!)
  shot="$PWD/pet-screen.png"
  echo "No display: the pet runs on a virtual screen ($DISPLAY). Screenshot every 5 s: $shot"
  ( while sleep 5; do "$build/mv-overlay-shot" "$shot.tmp" && mv "$shot.tmp" "$shot"; done ) &
  pids+=($!)
fi
"$build/mivora-pet"
