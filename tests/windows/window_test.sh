#!/usr/bin/env bash
# The Windows program's skinned window under Wine, in an Xvfb of its own without a window
# manager (Wine paints into X windows, so xdotool clicks it and ImageMagick looks at it):
# Start runs the update of the emulated mouse to PASS, the PASS picture and the full bar show the
# skin's own pixels, the whole PASS frame equals the Linux window's (when the Linux build's
# staged folder is there to compare with), a drag moves the window and its X ends the program.
# Usage: window_test.sh WINDOWS_STAGE WINE_PREFIX [LINUX_STAGE]
#   WINE_PREFIX: a prefix for this test alone (made when missing), not the other tests' one.
set -euo pipefail
windows_stage=$(realpath "$1")
mkdir -p "$2"
export WINEPREFIX=$(realpath "$2") WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
linux_stage=${3:-}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
work=$(mktemp -d)
pids=()
# Wine's desktop belongs to the Wine server of a prefix and keeps the display it first got (none,
# when a console program started the server): the window runs in a prefix of its own, whose
# server this test starts on its own display and ends.
"$wineserver" -k 2>/dev/null || true
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
# The prefix is made on first use (it takes a while) before any window is waited for.
"$wine" cmd /c exit >/dev/null 2>&1 || true

# Starts a copy of a staged folder's program on the mouse scenario; sets $window.
start() {
  local name=$1 folder=$2
  shift 2
  rm -rf "$work/$name" && cp -r "$folder" "$work/$name" && rm -f "$work/$name"/*_Log.log
  (cd "$work/$name" && KIVU_UNATTENDED=1 KIVU_HID_EMULATION=emulation/mouse.json "$@" >"$work/$name.out" 2>&1) &
  pids+=($!)
  program_pid=$!
  window=
  for _ in $(seq 1 300); do
    window=$(xdotool search --onlyvisible --name '^Kivu Updata$' 2>/dev/null | head -1 || true)
    [ -n "$window" ] && return 0
    sleep 0.1
  done
  fail "$name: no window ($(cat "$work/$name.out"))"
}

wait_for_pass() {
  local name=$1
  for _ in $(seq 1 600); do
    grep -q 'Mouse Kivu_FWUpdate....:Pass' "$work/$name"/*_Log.log 2>/dev/null && { sleep 0.5; return 0; }
    sleep 0.1
  done
  fail "$name: no PASS in the log"
}

# The window's pixels, at the window's position.
shot() {
  local file=$1 x y
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$file"
}

differing() { compare -metric AE -fuzz 1% "$1" "$2" null: 2>&1 || true; }

start windows "$windows_stage" "$wine" "Kivu Updata.exe"
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" = 480 ] && [ "$HEIGHT" = 300 ] || fail "the window is ${WIDTH}x${HEIGHT}, not the main picture's 480x300"
xdotool mousemove --window "$window" 240 260 click 1
wait_for_pass windows
shot "$work/windows-pass.png"

# The PASS picture (BUTTON_PASS 170,240 to 310,280) and the full bar (PROGRESS_OVER 40,212 to
# 440,224) as the skin's own pictures give them, away from their rounded edges.
convert "$work/windows-pass.png" -crop 100x20+190+250 +repage "$work/pass-shown.png"
convert "$windows_stage/Image/pass.png" -crop 100x20+20+10 +repage "$work/pass-skin.png"
[ "$(differing "$work/pass-shown.png" "$work/pass-skin.png")" = 0 ] || fail "the PASS picture differs from pass.png"
convert "$work/windows-pass.png" -crop 380x4+50+216 +repage "$work/bar-shown.png"
convert "$windows_stage/Image/progress_over.png" -crop 380x4+10+4 +repage "$work/bar-skin.png"
[ "$(differing "$work/bar-shown.png" "$work/bar-skin.png")" = 0 ] || fail "the full bar differs from progress_over.png"

# A drag from a point outside Start and the progress area moves the window with the pointer.
xdotool mousemove --window "$window" 100 150 mousedown 1 mousemove_relative --sync 60 40 sleep 0.3 mouseup 1
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$X" -gt 0 ] && [ "$Y" -gt 0 ] || fail "the drag did not move the window (at $X,$Y)"

# The X ends the program.
xdotool mousemove --window "$window" 456 26 click 1
for _ in $(seq 1 150); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$program_pid" 2>/dev/null || fail "the program did not end when its X was clicked"

# The same PASS frame from the Linux window, pixel for pixel.
if [ -n "$linux_stage" ] && [ -x "$linux_stage/Kivu Updata" ]; then
  start linux "$linux_stage" "./Kivu Updata"
  xdotool mousemove --window "$window" 240 260 click 1
  wait_for_pass linux
  shot "$work/linux-pass.png"
  differ=$(differing "$work/windows-pass.png" "$work/linux-pass.png")
  [ "$differ" = 0 ] || fail "$differ pixels of the PASS frame differ from the Linux window's"
  echo "PASS frame: identical to the Linux window's"
fi
echo "window: 480x300, PASS and the full bar from the skin, drag, X"
