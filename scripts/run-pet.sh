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
cmake -S . -B "$build" "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"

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
    --out "$build/demo-release" --notes "演示：本地替身服务提供的新版本 $next" >/dev/null
fi

pids=()
keyring_home=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -z "$keyring_home" ] || rm -rf "$keyring_home"
}
trap cleanup EXIT INT TERM

if [ -n "$demo" ]; then
  echo "No real service configured: the local stand-in of the pet service runs beside the pet."
  node tests/e2e/fake-service/server.js --demo --port 47443 --ca-dir "$build/test-ca" \
    --update-dir "$build/demo-release" &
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
"$program"
