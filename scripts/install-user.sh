#!/usr/bin/env bash
# Installs a version folder (made by stage-version.sh) for the current user, without root:
#   $XDG_DATA_HOME/<app id>/app/versions/<version>-<random>/   the version
#   $XDG_DATA_HOME/<app id>/app/current -> versions/...       swapped in one rename
#   ~/.local/bin/mivora-pet                                   launcher on the PATH
#   $XDG_DATA_HOME/applications/<app id>.desktop, icons under the hicolor theme
# Launchers, the desktop entry and login start all name `current`, never a version folder, so
# the program's own updates take effect everywhere.
#   scripts/install-user.sh FOLDER VERSION APP_ID
# Prints the path of the stable program (.../current/mivora-pet).
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 FOLDER VERSION APP_ID" >&2; exit 2; }
folder=$1 version=$2 app_id=$3
[[ $version =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]] || { echo "bad version $version" >&2; exit 2; }
[ -x "$folder/mivora-pet" ] || { echo "$folder holds no mivora-pet" >&2; exit 1; }
[ -n "${HOME:-}" ] || { echo "HOME is not set" >&2; exit 1; }
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
app_root=$data_home/$app_id/app
stable=$app_root/current/mivora-pet
case $stable in *[\"\`\$\\%]*) echo "cannot name $stable in a desktop entry" >&2; exit 1;; esac

mkdir -p "$app_root/versions"
name=$version-$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')
staging=$(mktemp -d "$app_root/versions/.staging-XXXXXX")
cp -a "$folder/." "$staging/"
sync -f "$staging" 2>/dev/null || sync
mv -T "$staging" "$app_root/versions/$name"
ln -s "versions/$name" "$app_root/.current-$name"
mv -T "$app_root/.current-$name" "$app_root/current"

mkdir -p "$HOME/.local/bin" "$data_home/applications"
ln -sfn "$stable" "$HOME/.local/bin/mivora-pet"
for size in 32x32 128x128 256x256; do
  mkdir -p "$data_home/icons/hicolor/$size/apps"
  install -m 0644 "$folder/icons/$size.png" "$data_home/icons/hicolor/$size/apps/$app_id.png"
done
# Every Exec runs the stable program, with the arguments it names; the program itself
# rewrites the entry the same way (the launch and the quit action) when an update brings a new one.
sed -e "s|^Exec=[^ ]*|Exec=\"$stable\"|" -e "s|^Icon=.*|Icon=$app_id|" \
  "$folder/mivora-pet.desktop" >"$data_home/applications/.$app_id.desktop.tmp"
mv -T "$data_home/applications/.$app_id.desktop.tmp" "$data_home/applications/$app_id.desktop"
echo "$stable"
