# Sourced by the benchmarks that run the Windows build under Wine: a prefix of the benchmarks'
# own (made on first use, before any figure is taken) whose server they start and end, and an
# Xvfb of their own, since Wine's desktop keeps the display its server first saw. Sets $root,
# $work and DISPLAY; ends both at exit.
# Usage: . bench/wine_display.sh BUILD_ROOT WINDOWS_PROGRAM
root=$(realpath "$1")
[ -f "$2" ] || { echo "no $2: build the windows preset first" >&2; exit 2; }
export WINEPREFIX="$root/windows/wine-prefix-bench" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
work=$(mktemp -d)
/usr/lib/wine/wineserver -k 2>/dev/null || true
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
/usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 || true
