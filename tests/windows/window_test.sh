#!/usr/bin/env bash
# The Windows program's skinned window under Wine, in an Xvfb of its own without a window
# manager (Wine paints into X windows, so xdotool clicks it and ImageMagick looks at it):
# Start runs the update of the emulated mouse to PASS, the PASS picture and the full bar show the
# skin's own pixels, a drag moves the window and its X ends the program; after a FAIL a click
# brings Start back and a second run passes; without a device a click shows FAIL; without a
# skin the page says why and its X closes it; a transfer held at half way shows a half bar. The
# frames at Idle, half way and PASS equal the Linux window's (when the Linux build's staged
# folder is there to compare with).
# Usage: window_test.sh WINDOWS_STAGE WINE_PREFIX [LINUX_STAGE]
#   WINE_PREFIX: a prefix for this test alone (made when missing), not the other tests' one.
set -euo pipefail
windows_stage=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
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

# Starts a copy of a staged folder's program on a scenario of its emulation folder (or of this
# folder), after running $prepare (when set) on the copy; sets $window and $program_pid.
start() {
  local name=$1 folder=$2 scenario=$3
  shift 3
  rm -rf "$work/$name" && cp -r "$folder" "$work/$name" && rm -f "$work/$name"/*_Log.log
  cp "$here/mid_transfer_stall.json" "$work/$name/emulation/"
  echo '{"devices": []}' >"$work/$name/emulation/none.json"
  ${prepare:-true} "$work/$name"
  # KIVU_DEBUG_OUTPUT=1: the program says on standard error when its first frame is presented.
  (cd "$work/$name" && KIVU_UNATTENDED=1 KIVU_DEBUG_OUTPUT=1 KIVU_HID_EMULATION="emulation/$scenario" "$@" \
     >"$work/$name.out" 2>&1) &
  pids+=($!)
  program_pid=$!
  window=
  for _ in $(seq 1 300); do
    [ -n "$window" ] || window=$(xdotool search --onlyvisible --name '^Kivu Updata$' 2>/dev/null | head -1 || true)
    [ -n "$window" ] && grep -q "First frame presented" "$work/$name.out" && return 0
    sleep 0.1
  done
  fail "$name: no window with a frame ($(cat "$work/$name.out"))"
}

# Waits until the log of run $1 has line $2 at least $3 times (once by default).
wait_for_line() {
  local name=$1 line=$2 times=${3:-1}
  for _ in $(seq 1 600); do
    [ "$(cat "$work/$name"/*_Log.log 2>/dev/null | grep -cF -- "$line" || true)" -ge "$times" ] && return 0
    sleep 0.1
  done
  fail "$name: no '$line' in the log"
}

# Waits for the program to end (after a key or a click); $1 says what should have ended it.
wait_for_exit() {
  for _ in $(seq 1 150); do kill -0 "$program_pid" 2>/dev/null || return 0; sleep 0.1; done
  fail "the program did not end when $1"
}

# The window's pixels, at the window's position.
shot() {
  local file=$1 X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$file"
}

differing() { compare -metric AE -fuzz 1% "$1" "$2" null: 2>&1 || true; }

# Whether the window shows, within a few seconds (a paint may lag behind the log), the region
# WxH+X+Y of a skin picture at the window's point PX,PY.
shows() {
  local picture=$1 region=$2 px=$3 py=$4 size=${2%%+*}
  convert "$picture" -crop "$region" +repage "$work/expected.png"
  for _ in $(seq 1 50); do
    shot "$work/now.png"
    convert "$work/now.png" -crop "$size+$px+$py" +repage "$work/shown.png"
    [ "$(differing "$work/shown.png" "$work/expected.png")" = 0 ] && return 0
    sleep 0.1
  done
  return 1
}

# The skin's places: Start and PASS 170,240 to 310,280; the bar 40,212 to 440,224; X 444,14.
start_button() { xdotool mousemove --window "$window" 240 260 click 1; }

# The default skin's REASON area (where the words of a FAIL replace the instructions) of shot $1.
reason_area() { convert "$1" -crop 280x110+160+98 +repage "$2"; }
# Whether the window shows its idle REASON area again within a few seconds.
instructions_back() {
  reason_area "$work/windows-idle.png" "$work/idle-reason.png"
  for _ in $(seq 1 50); do
    shot "$work/now.png"
    reason_area "$work/now.png" "$work/now-reason.png"
    [ "$(differing "$work/now-reason.png" "$work/idle-reason.png")" = 0 ] && return 0
    sleep 0.1
  done
  return 1
}

# Start runs to FAIL (the log of run $1 says $2), shown with the FAIL picture and the reason in
# words; a click brings Start and the instructions back.
fails_then_starts() {
  start_button
  wait_for_line "$1" "$2"
  shows "$windows_stage/Image/fail.png" 100x20+20+10 190 250 || fail "$1: no FAIL picture after '$2'"
  shot "$work/$1-fail.png"
  reason_area "$work/$1-fail.png" "$work/$1-reason.png"
  reason_area "$work/windows-idle.png" "$work/idle-reason.png"
  [ "$(differing "$work/$1-reason.png" "$work/idle-reason.png")" != 0 ] || fail "$1: FAIL shows no reason in words"
  start_button
  shows "$windows_stage/Image/start.png" 100x20+20+10 190 250 || fail "$1: a click after FAIL did not bring Start back"
  instructions_back || fail "$1: a click after FAIL did not bring the instructions back"
}

# Idle, Start to PASS, the PASS picture and the full bar, drag, X.
start windows "$windows_stage" mouse.json "$wine" "Kivu Updata.exe"
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" = 480 ] && [ "$HEIGHT" = 300 ] || fail "the window is ${WIDTH}x${HEIGHT}, not the main picture's 480x300"
# Wine hands a frame to X a moment after the program has drawn it: the shot waits for Start.
shows "$windows_stage/Image/start.png" 100x20+20+10 190 250 || fail "the idle window shows no Start picture"
shot "$work/windows-idle.png"
start_button
wait_for_line windows 'Mouse Kivu_FWUpdate....:Pass'
# The opaque middles of the PASS picture and of the full bar, away from their rounded edges.
shows "$windows_stage/Image/pass.png" 100x20+20+10 190 250 || fail "the PASS picture differs from pass.png"
shows "$windows_stage/Image/progress_over.png" 380x4+10+4 50 216 || fail "the full bar differs from progress_over.png"
shot "$work/windows-pass.png"

# A drag from a point outside Start and the progress area moves the window with the pointer.
xdotool mousemove --window "$window" 100 150 mousedown 1 mousemove_relative --sync 60 40 sleep 0.3 mouseup 1
for _ in $(seq 1 50); do
  eval "$(xdotool getwindowgeometry --shell "$window")"
  [ "$X" -gt 0 ] && [ "$Y" -gt 0 ] && break
  sleep 0.1
done
[ "$X" -gt 0 ] && [ "$Y" -gt 0 ] || fail "the drag did not move the window (at $X,$Y)"

xdotool mousemove --window "$window" 456 26 click 1
wait_for_exit "its X was clicked"

# A second run after a FAIL: the device drops its first ten reset replies.
start windows-fail "$windows_stage" failing.json "$wine" "Kivu Updata.exe"
fails_then_starts windows-fail 'MCU_RESET(0x22)Times....:10'
xdotool key Return  # presses Start, as a click does
wait_for_line windows-fail 'state_start--Device:TX' 2
wait_for_line windows-fail 'Mouse Kivu_FWUpdate....:Pass'
xdotool key Escape
wait_for_exit "Escape was pressed"

# No device: the run cannot start, which shows FAIL; a click brings Start back.
start windows-none "$windows_stage" none.json "$wine" "Kivu Updata.exe"
fails_then_starts windows-none 'Cannot Find Device!'
xdotool key Escape
wait_for_exit "Escape was pressed"

# Without a readable skin the window says why, in words on a plain page (not a black box), and
# its X (top right of the window, as wide as the system's dialog font makes the template) closes it.
no_skin() { rm "$1/Image/Skin.xml"; }
prepare=no_skin start windows-noskin "$windows_stage" mouse.json "$wine" "Kivu Updata.exe"
eval "$(xdotool getwindowgeometry --shell "$window")"
# As for the idle frame, the page reaches X a moment after it was drawn.
text=0
for _ in $(seq 1 50); do
  shot "$work/noskin.png"
  background=$(convert "$work/noskin.png" -crop 1x1+10+$((HEIGHT - 2)) -depth 8 txt:- | tail -1 | awk '{print $3}')
  if [ "$background" != "#000000" ]; then
    text=$(convert "$work/noskin.png" -crop "${WIDTH}x$((HEIGHT / 2))+0+0" -fill black -opaque "$background" -fill white +opaque black \
             -format '%[fx:int(mean*w*h+0.5)]' info:)
    [ "$text" -gt 500 ] && break
  fi
  sleep 0.1
done
[ "$background" != "#000000" ] || fail "the page without a skin is black"
# The page fills the window, whatever pixels the system's dialog font gives the template.
edge=$(convert "$work/noskin.png" -crop 1x1+$((WIDTH - 2))+$((HEIGHT - 2)) -depth 8 txt:- | tail -1 | awk '{print $3}')
[ "$edge" = "$background" ] || fail "the page without a skin stops short of the window's right edge ($WIDTH wide)"
[ "$text" -gt 500 ] || fail "the page without a skin shows no words ($text pixels)"
xdotool mousemove --window "$window" $((WIDTH - 22)) 22 click 1
wait_for_exit "the X of the page without a skin was clicked"
[ "$(tr -d '\r' <"$work/windows-noskin"/*_Log.log | sed 's/^.* ::  //' | tr '\n' '|')" = "Init|Cannot Read Skin File!|" ] ||
  fail "the log without a skin: $(cat "$work/windows-noskin"/*_Log.log)"

# Half way: the device stops answering the second object's check; the bar holds at 50%.
held() {
  start "$1" "$2" mid_transfer_stall.json "${@:3}"
  start_button
  wait_for_line "$1" 'CMD_FW_CRC_CHECK(0x41)Failed,Times....:3'
  shows "$2/Image/progress_over.png" 150x4+10+4 50 216 || fail "$1: the bar does not show half way"
  shot "$work/$1-half.png"
  xdotool key Escape
  wait_for_exit "Escape was pressed during a transfer"
}
held windows "$windows_stage" "$wine" "Kivu Updata.exe"
convert "$work/windows-half.png" -crop 150x4+50+216 +repage "$work/half-left.png"
convert "$windows_stage/Image/progress_over.png" -crop 150x4+10+4 +repage "$work/bar-left.png"
convert "$work/windows-half.png" -crop 150x4+280+216 +repage "$work/half-right.png"
convert "$windows_stage/Image/progress_over.png" -crop 150x4+240+4 +repage "$work/bar-right.png"
[ "$(differing "$work/half-left.png" "$work/bar-left.png")" = 0 ] || fail "the first half of the bar is not filled half way"
[ "$(differing "$work/half-right.png" "$work/bar-right.png")" != 0 ] || fail "the bar is filled beyond half way"

# The same frames from the Linux window, pixel for pixel.
if [ -n "$linux_stage" ] && [ -x "$linux_stage/Kivu Updata" ]; then
  start linux "$linux_stage" mouse.json "./Kivu Updata"
  shows "$linux_stage/Image/start.png" 100x20+20+10 190 250 || fail "the idle Linux window shows no Start picture"
  shot "$work/linux-idle.png"
  start_button
  wait_for_line linux 'Mouse Kivu_FWUpdate....:Pass'
  shows "$linux_stage/Image/pass.png" 100x20+20+10 190 250 || fail "the Linux window shows no PASS picture"
  shot "$work/linux-pass.png"
  xdotool key Escape
  wait_for_exit "Escape was pressed"
  held linux "$linux_stage" "./Kivu Updata"
  for frame in idle half pass; do
    # The words of the run (its percentage, PASS's line) are each system's own text engine's.
    for host in windows linux; do
      convert "$work/$host-$frame.png" -fill black -draw 'rectangle 160,96 439,207' "$work/$host-$frame-pictures.png"
    done
    differ=$(differing "$work/windows-$frame-pictures.png" "$work/linux-$frame-pictures.png")
    [ "$differ" = 0 ] || fail "$differ pixels of the $frame frame differ from the Linux window's"
  done
  echo "Idle, half way and PASS frames: identical to the Linux window's but for their words"
fi
echo "window: 480x300, PASS and the full bar from the skin, drag, X, a second run after FAIL, FAIL without a device with its reason, the page without a skin, the half bar, Escape"
