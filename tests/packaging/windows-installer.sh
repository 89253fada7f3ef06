#!/usr/bin/env bash
# Lists the Windows installer (scripts/build-windows.sh) and runs it under Wine in a fresh
# prefix: a silent install puts the programs in the user's own programs folder, with a
# Start-menu shortcut that starts the launcher in that folder with its icon, and an entry
# among the installed programs; the uninstaller takes all that away but leaves the player's
# "data" and "launcher.state", and so the folder (a lock file the launcher left goes).
# Usage: windows-installer.sh SETUP_EXE SESSION_DIR
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 SETUP_EXE SESSION_DIR" >&2; exit 2; }
setup=$(realpath "$1")
session=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
wine_session=$here/../../scripts/lib/wine-session.sh
readonly uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VariziRurodaza'

fail() {
  echo "windows-installer: FAILED: $*" >&2
  exit 1
}

echo "== contents of $(basename "$setup")"
7z l "$setup" | sed -n '/^   Date/,$p'
listing=$(7z l -slt "$setup" | sed -n 's/^Path = //p')
for file in VariziRurodaza.exe vornask.exe README.txt Uninstall.exe; do
  grep -qx "$file" <<<"$listing" || fail "the installer holds no $file"
done

"$wine_session" start "$session"
trap '"$wine_session" stop "$session"' EXIT
run() { "$wine_session" run "$session" "$@"; }
# shellcheck disable=SC1091
. "$session/env"
unix_path() { WINEDEBUG=-all winepath -u "$1" 2>/dev/null; }

local_app_data=$(run cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
programs=$(run cmd /c 'echo %APPDATA%' | tr -d '\r')'\Microsoft\Windows\Start Menu\Programs'
install_dir=$local_app_data'\Programs\VariziRurodaza'
folder=$(unix_path "$install_dir")
shortcut=$(unix_path "$programs\\VariziRurodaza.lnk")

run "$setup" /S || fail "the silent install failed"
for file in VariziRurodaza.exe vornask.exe README.txt Uninstall.exe; do
  [ -f "$folder/$file" ] || fail "no $file in $install_dir"
done
[ -f "$shortcut" ] || fail "no Start-menu shortcut $programs\\VariziRurodaza.lnk"
# The shortcut's strings (ANSI or UTF-16, each after its length) hold its working folder and
# where its icon comes from.
shortcut_strings=$( (strings -a "$shortcut" && strings -a -el "$shortcut") | tr -d '\r')
ends_with() { # awk -v would read the backslashes as escapes
  TAIL=$1 awk 'substr($0, length($0) - length(ENVIRON["TAIL"]) + 1) == ENVIRON["TAIL"] { found = 1 } END { exit !found }'
}
ends_with "$install_dir" <<<"$shortcut_strings" || fail "the shortcut does not start the launcher in $install_dir"
ends_with "$install_dir\\VariziRurodaza.exe" <<<"$shortcut_strings" || fail "the shortcut names no launcher"
run reg query "$uninstall_key" /v InstallLocation | grep -qF "$install_dir" ||
  fail "no entry among the installed programs"
echo "windows-installer: installed in $install_dir, shortcut and uninstall entry in place"

printf 'scores' >"$folder/data"
printf 'state' >"$folder/launcher.state"
printf '' >"$folder/launcher.lock" # left behind by a launcher the system went down under
run "$folder/Uninstall.exe" /S || fail "the uninstaller failed"
# The uninstaller runs from a copy of itself, so it may still be at work when this returns.
for _ in $(seq 100); do
  [ -e "$folder/Uninstall.exe" ] || break
  sleep 0.1
done
for file in VariziRurodaza.exe vornask.exe README.txt Uninstall.exe; do
  [ ! -e "$folder/$file" ] || fail "$file is still there after the uninstall"
done
[ ! -e "$folder/launcher.lock" ] || fail "the launcher's lock file is still there after the uninstall"
[ ! -e "$shortcut" ] || fail "the shortcut is still there after the uninstall"
if run reg query "$uninstall_key" >/dev/null 2>&1; then
  fail "the uninstall entry is still there"
fi
[ "$(cat "$folder/data")" = scores ] && [ "$(cat "$folder/launcher.state")" = state ] ||
  fail "the uninstaller took the player's data"
echo "windows-installer: uninstalled; data and launcher.state kept in $install_dir"
