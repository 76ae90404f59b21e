#!/usr/bin/env bash
# Installs everything the pet needs to build, run and be tested on Debian 12.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
BUILD_PKGS=(
  build-essential cmake pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libcurl4-openssl-dev
  libqrencode-dev libsodium-dev libbrotli-dev nlohmann-json3-dev libarchive-dev
  libayatana-appindicator3-dev libx11-dev libxext-dev libxss-dev libxrandr-dev
  libxres-dev libxcomposite-dev libxfixes-dev libpng-dev libssl-dev
)
RUN_PKGS=(
  xvfb openbox xcompmgr x11-utils x11-xserver-utils xdotool dbus dbus-x11
  gnome-keyring fonts-noto-cjk fonts-noto-color-emoji glib-networking
)
TEST_PKGS=(
  googletest libgtest-dev nodejs npm wmctrl xterm x11-apps libsecret-tools
  minisign zbar-tools imagemagick librsvg2-bin openssl curl python3 python3-dbus python3-gi
  libglib2.0-bin gsettings-desktop-schemas xpenguins
)
want=("${BUILD_PKGS[@]}" "${RUN_PKGS[@]}")
[ "${1:-}" = "--tests" ] && want+=("${TEST_PKGS[@]}")
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
# node may come from elsewhere on the machine; only ask apt for it when absent
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/#nodejs/}"); missing=("${missing[@]/#npm/}")
fi
missing=($(printf '%s\n' "${missing[@]}" | grep -v '^$' || true))
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
