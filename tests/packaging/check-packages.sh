#!/usr/bin/env bash
# Checks the Debian packages in build/packages (scripts/package.sh) as a user meets them: the
# desktop entry, the AppStream data and both packages pass their validators (desktop-file-
# validate, appstreamcli, lintian with no error or warning) and the service's unit its
# (systemd-analyze). As root, and when neither package is installed here already, it then
# installs both, checks the installed files and the unit, runs the start command twice as a
# normal user on a virtual X server (start-command.sh), purges both and checks that the
# player's game folder is still there.
# Usage: check-packages.sh [PACKAGE_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
packages=$(realpath "${1:-$here/../../build/packages}")

readonly program_dir=/usr/libexec/varizirurodaza
readonly start_command=/usr/games/varizirurodaza
readonly app_id=io.github.varizirurodaza.VariziRurodaza
readonly unit=/lib/systemd/system/highscore-service.service
readonly settings=/etc/default/highscore-service
readonly icon_sizes=(16 22 24 32 48 64 128 256)
# The unit's exposure as systemd-analyze rates it, in tenths: more fails.
readonly exposure_threshold=20

fail() {
  echo "check-packages: FAILED: $*" >&2
  exit 1
}
game_deb=$(compgen -G "$packages/varizirurodaza_*.deb") || fail "no varizirurodaza package in $packages"
service_deb=$(compgen -G "$packages/highscore-service_*.deb") || fail "no highscore-service package in $packages"

work=$(mktemp -d)
installed=
cleanup() {
  if [ -n "$installed" ]; then
    dpkg --purge varizirurodaza highscore-service >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== validators"
dpkg-deb -x "$game_deb" "$work/game"
dpkg-deb -x "$service_deb" "$work/service"
desktop-file-validate "$work/game/usr/share/applications/$app_id.desktop"
echo "desktop-file-validate: no complaints"
appstreamcli validate --no-net "$work/game/usr/share/metainfo/$app_id.metainfo.xml"
lintian_status=0
lintian --fail-on error,warning "$game_deb" "$service_deb" >"$work/lintian.txt" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.txt" || true
[ "$lintian_status" -eq 0 ] || fail "lintian found errors or warnings"
echo "lintian: no errors or warnings"

analyze_unit=
if command -v systemd-analyze >/dev/null; then
  analyze_unit=yes
  systemd-analyze security --offline=yes --threshold=$exposure_threshold \
    "$work/service$unit" >"$work/security.txt" 2>&1 || {
    cat "$work/security.txt"
    fail "the unit's exposure is above $exposure_threshold tenths"
  }
  grep "Overall exposure level" "$work/security.txt"
else
  echo "check-packages: no systemd-analyze here: the unit is not checked"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "check-packages: not root: the packages are not installed for the test"
  exit 0
fi
if dpkg-query -W -f='${Status}\n' varizirurodaza highscore-service 2>/dev/null | grep -q ' installed$'; then
  echo "check-packages: a package is installed here already: not installing over it for the test"
  exit 0
fi

echo "== installed"
installed=yes
if ! dpkg -i "$game_deb" "$service_deb" >"$work/dpkg.log" 2>&1; then
  # What the packages depend on comes from the archive.
  DEBIAN_FRONTEND=noninteractive apt-get install -f -y -qq --no-install-recommends >>"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "the packages do not install"; }
fi
for package in varizirurodaza highscore-service; do
  [ "$(dpkg-query -W -f='${Status}' "$package")" = "install ok installed" ] || fail "$package is not installed"
done

expected=(
  "$start_command" "$program_dir/launcher" "$program_dir/vornask.exe"
  "/usr/share/applications/$app_id.desktop" "/usr/share/metainfo/$app_id.metainfo.xml"
  /usr/share/man/man6/varizirurodaza.6.gz /usr/share/doc/varizirurodaza/copyright
  /usr/bin/highscore-service "$unit" "$settings" /usr/share/man/man1/highscore-service.1.gz
)
for size in "${icon_sizes[@]}"; do
  expected+=("/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png")
done
for file in "${expected[@]}"; do
  [ -f "$file" ] || fail "$file is not installed"
done
for program in "$start_command" "$program_dir/launcher" "$program_dir/vornask.exe" /usr/bin/highscore-service; do
  [ -x "$program" ] || fail "$program is not executable"
done
# The programs are the system's: nobody but root may change them.
writable=$(find "$program_dir" "$start_command" /usr/bin/highscore-service \( -perm /022 -o ! -user root \))
[ -z "$writable" ] || fail "others may change: $writable"
for size in "${icon_sizes[@]}"; do
  icon=/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png
  file -b "$icon" | grep -q "^PNG image data, $size x $size," || fail "$icon is not a $size-pixel PNG: $(file -b "$icon")"
done
exec_line=$(sed -n 's/^Exec=//p' "/usr/share/applications/$app_id.desktop")
[ "$exec_line" = "$start_command" ] || fail "the desktop entry runs '$exec_line', not $start_command"
window_class=$(sed -n 's/^StartupWMClass=//p' "/usr/share/applications/$app_id.desktop")
dpkg-query -W -f='${Conffiles}\n' highscore-service | grep -q "^ $settings " || fail "$settings is no conffile"
/usr/bin/highscore-service --help >/dev/null || fail "the installed service does not start"
if [ -n "$analyze_unit" ]; then
  systemd-analyze verify "$unit" || fail "systemd-analyze verify finds fault with the unit"
  echo "systemd-analyze verify: no complaints"
fi
echo "check-packages: installed files, modes, icons, desktop entry, conffile and unit as expected"

echo "== the start command, as a player"
# A user with no rights of its own, and a copy of the scripts it runs where it can read them.
player=nobody
mkdir -p "$work/player/home" "$work/player/tests/packaging" "$work/player/scripts/lib"
cp "$here/start-command.sh" "$work/player/tests/packaging/"
cp "$here/../../scripts/screenshot-window.sh" "$work/player/scripts/"
cp "$here/../../scripts/lib/virtual-display.sh" "$work/player/scripts/lib/"
chmod 755 "$work" && chmod -R a+rX "$work/player"
home=$work/player/home
chown "$player" "$home"
runuser -u "$player" -- env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin:/usr/games \
  "$work/player/tests/packaging/start-command.sh" "$start_command" "$program_dir/vornask.exe" "$window_class" \
  "$home/window.png"
cp "$home/window.png" "$packages/start-command-window.png"

echo "== removed"
dpkg --purge varizirurodaza highscore-service >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "the packages do not purge"; }
installed=
for file in "$start_command" "$program_dir" "$unit" "$settings" /usr/bin/highscore-service; do
  [ ! -e "$file" ] || fail "$file is still there after the purge"
done
folder=$home/.local/share/varizirurodaza
[ -f "$folder/launcher.state" ] && [ -f "$folder/vornask.exe" ] || fail "the player's game folder went with the package"
echo "check-packages: purged; the player's game folder $folder is kept"
