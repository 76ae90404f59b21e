#!/usr/bin/env bash
# Lays out one version folder of the program: the executable, the desktop entry and the icons.
# This is what a package holds and what a per-user install copies.
#   scripts/stage-version.sh PROGRAM OUT_DIR
# PROGRAM is a built executable (installed as "mivora-pet"); OUT_DIR must not exist yet.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 PROGRAM OUT_DIR" >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"
program=$1 out=$2
[ -x "$program" ] || { echo "$program: not an executable" >&2; exit 1; }
[ ! -e "$out" ] || { echo "$out: exists already" >&2; exit 1; }
mkdir -p "$out/icons"
install -m 0755 "$program" "$out/mivora-pet"
# Debug information is for the build folder; the package stays small.
strip --strip-debug "$out/mivora-pet" 2>/dev/null || true
for size in 32x32 128x128 256x256; do install -m 0644 "$root/icons/$size.png" "$out/icons/$size.png"; done
install -m 0644 "$root/packaging/mivora-pet.desktop" "$out/mivora-pet.desktop"
