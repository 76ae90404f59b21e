#!/usr/bin/env bash
# Makes a release: the package (a .tar.gz of one version folder), its minisign signature and
# the update manifest that the program reads at <site>/desktop-pet/latest.json.
#   scripts/release.sh --program BUILD/mivora-pet --version 1.0.10 --key SECRET.key \
#                      --url https://downloads.example/mivora-pet-1.0.10.tar.gz --out DIR [--notes TEXT]
# The signed trusted comment names the version and the platform; the program refuses a
# package whose comment names another version, so an old package cannot pose as a new one.
# The platform is the program's own, read from its ELF header: a program built for another
# machine is never offered under this machine's name.
# The secret key is the maker's; tests use one made at test time (build-test/test-update-key).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="" version="" key="" url="" out="" notes=""
while [ $# -gt 0 ]; do
  case $1 in
    --program) program=$2; shift 2;;
    --version) version=$2; shift 2;;
    --key) key=$2; shift 2;;
    --url) url=$2; shift 2;;
    --out) out=$2; shift 2;;
    --notes) notes=$2; shift 2;;
    *) echo "unknown option $1" >&2; exit 2;;
  esac
done
for v in program version key url out; do [ -n "${!v}" ] || { echo "--$v is needed" >&2; exit 2; }; done
[[ $version =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]] || { echo "bad version $version" >&2; exit 2; }
[[ $url == https://* ]] || { echo "--url must be https" >&2; exit 2; }
# A program that trusts the placeholder key (built without MV_UPDATE_PUBKEY) could never take
# an update from this release or any later one.
placeholder=$(sed -n 's/^set(MV_PLACEHOLDER_UPDATE_PUBKEY "\([^"]*\)")$/\1/p' "$here/../CMakeLists.txt")
[ -n "$placeholder" ] || { echo "cannot read the placeholder update key from CMakeLists.txt" >&2; exit 1; }
if grep -qaF "$placeholder" "$program"; then
  echo "$program trusts the placeholder update key and could never update: build it with -DMV_UPDATE_PUBKEY=<base64 of the maker's .pub file>" >&2
  exit 1
fi

# The update platform names the program itself was built for (those the program knows).
platform_of() {
  local header class machine
  header=$(LC_ALL=C readelf -h "$1" 2>/dev/null) || { echo "$1: not an ELF program" >&2; return 1; }
  class=$(sed -n 's/^ *Class: *//p' <<<"$header")
  machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
  case "$class/$machine" in
    "ELF64/Advanced Micro Devices X86-64") echo linux-x86_64;;
    ELF64/AArch64) echo linux-aarch64;;
    *) echo "$1: no update platform for $class $machine" >&2; return 1;;
  esac
}
platform=$(platform_of "$program")

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/stage-version.sh" "$program" "$work/$version"
package="$out/mivora-pet-$version-$platform.tar.gz"
tar --sort=name --owner=0 --group=0 --numeric-owner -C "$work/$version" -czf "$package" .
minisign -S -s "$key" -m "$package" -x "$package.minisig" -t "version:$version platform:$platform" </dev/null >/dev/null
python3 - "$out/latest.json" "$version" "$notes" "$platform" "$url" "$package.minisig" "$package" <<'PY'
import base64, json, os, sys
manifest, version, notes, platform, url, sig, package = sys.argv[1:]
entry = {"url": url, "signature": base64.b64encode(open(sig, "rb").read()).decode(),
         "size": os.path.getsize(package)}
doc = {"version": version, "notes": notes, "platforms": {platform: entry}}
with open(manifest, "w", encoding="utf-8") as f:
    json.dump(doc, f, ensure_ascii=False, indent=2)
    f.write("\n")
PY
echo "$package"
