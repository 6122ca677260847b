#!/usr/bin/env bash
# The installer as a user clicks through it, under Wine in an Xvfb of its own (no window manager):
# the welcome page, the licence, the parts (where the user ticks the desktop shortcut), the
# folder, and the finish page whose ticked "Run Kivu Updata" starts the installed program's
# window. The walk is keyboard only: one page fewer or more and the tick lands elsewhere. Then
# the shortcut is on the desktop, and a silent uninstall takes it away with the folder.
# Usage: installer_pages_test.sh INSTALLER WINE_PREFIX
#   WINE_PREFIX: a prefix for this test alone, made afresh.
set -euo pipefail
installer=$(realpath "$1")
export WINEPREFIX=$(realpath -m "$2") WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
"$wineserver" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
"$wine" cmd /c exit >/dev/null 2>&1 || true
# Wine links the desktop to this machine's home: here it is a folder of the prefix's own.
profile=$("$wine" winepath -u "$("$wine" cmd /c 'echo %USERPROFILE%' | tr -d '\r')" 2>/dev/null | tr -d '\r')
rm -f "$profile/Desktop" && mkdir -p "$profile/Desktop"
folder=$("$wine" winepath -u "$("$wine" cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')\\Programs\\Kivu Updata" 2>/dev/null | tr -d '\r')

"$wine" "$installer" >/dev/null 2>&1 &
pids+=($!)
setup=
for _ in $(seq 1 300); do
  setup=$(xdotool search --onlyvisible --name '^Kivu Updata .* Setup$' 2>/dev/null | head -1 || true)
  [ -n "$setup" ] && break
  sleep 0.1
done
[ -n "$setup" ] || fail "no installer window"

shot() { import -window "$setup" "$work/page.png" 2>/dev/null && md5sum <"$work/page.png"; }
# The welcome and finish pages have the tall picture on the left; the others a white header
# across the top.
side_picture() {
  local pixel
  pixel=$(import -window "$setup" -crop 1x1+20+20 txt:- 2>/dev/null | tail -1)
  ! grep -qi "#FFFFFF\|white" <<<"$pixel" && [ -n "$pixel" ]
}
# Presses keys and waits for the page to change under them and be painted whole (the same
# twice in a row).
press() {
  local before now last=
  before=$(shot)
  xdotool key --window "$setup" "$@" 2>/dev/null
  for _ in $(seq 1 300); do
    now=$(shot)
    [ "$now" != "$before" ] && [ "$now" = "$last" ] && return 0
    last=$now
    sleep 0.1
  done
  fail "the installer did not answer $*"
}
wait_for_side_picture() {
  for _ in $(seq 1 600); do side_picture && return 0; sleep 0.1; done
  fail "no $1 page"
}

wait_for_side_picture welcome
press Return          # welcome: Next
! side_picture || fail "the welcome page came twice"
press Return          # licence: I Agree
press Down space      # parts: tick the desktop shortcut
press Return          # parts: Next
press Return          # folder: Install
wait_for_side_picture finish
[ -f "$folder/Uninstall.exe" ] || fail "nothing installed in $folder"
xdotool key --window "$setup" Return 2>/dev/null   # finish, with "Run Kivu Updata" ticked
program=
for _ in $(seq 1 300); do
  program=$(xdotool search --onlyvisible --name '^Kivu Updata$' 2>/dev/null | head -1 || true)
  [ -n "$program" ] && break
  sleep 0.1
done
[ -n "$program" ] || fail "the finish page did not run Kivu Updata"
[ -f "$profile/Desktop/Kivu Updata.lnk" ] || fail "no desktop shortcut, although ticked"

# The program ends with the Wine server; the uninstall then removes the desktop shortcut too.
"$wineserver" -k 2>/dev/null || true
"$wine" "$folder/Uninstall.exe" /S || fail "the silent uninstall failed ($?)"
for _ in $(seq 1 300); do [ -e "$folder" ] || break; sleep 0.1; done
[ ! -e "$folder" ] || fail "the uninstall left $folder"
[ ! -e "$profile/Desktop/Kivu Updata.lnk" ] || fail "the uninstall left the desktop shortcut"
echo "installer pages: welcome, licence, parts with the desktop shortcut, folder, finish that runs the program"
