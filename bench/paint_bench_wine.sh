#!/usr/bin/env bash
# paint_bench of the Windows build under Wine, on an Xvfb of its own, beside the Linux build's on
# the same display. Wine's desktop keeps the display its server first saw, so the run has a
# prefix of its own (made on first use) whose server it starts and ends.
# Usage: bench/paint_bench_wine.sh [BUILD_ROOT]   (default: build)
set -euo pipefail
root=$(realpath "${1:-build}")
windows_bench="$root/windows/bench/paint_bench.exe"
linux_bench="$root/default/bench/paint_bench"
[ -f "$windows_bench" ] || { echo "no $windows_bench: build the windows preset first" >&2; exit 2; }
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
echo "== Windows build under Wine (GDI+ decoding, GDI presenting)"
(cd "$work" && /usr/lib/wine/wine64 "$windows_bench" "$root/windows/stage")
if [ -x "$linux_bench" ]; then
  echo
  echo "== Linux build (SDL), same display"
  (cd "$work" && "$linux_bench" "$root/default/stage")
fi
