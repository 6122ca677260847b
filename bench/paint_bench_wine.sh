#!/usr/bin/env bash
# paint_bench of the Windows build under Wine, on an Xvfb of its own, beside the Linux build's on
# the same display.
# Usage: bench/paint_bench_wine.sh [BUILD_ROOT]   (default: build)
set -euo pipefail
. "$(dirname "$0")/wine_display.sh" "${1:-build}" "${1:-build}/windows/bench/paint_bench.exe"
echo "== Windows build under Wine (GDI presenting)"
(cd "$work" && /usr/lib/wine/wine64 "$root/windows/bench/paint_bench.exe" "$root/windows/stage")
if [ -x "$root/default/bench/paint_bench" ]; then
  echo
  echo "== Linux build (SDL), same display"
  (cd "$work" && "$root/default/bench/paint_bench" "$root/default/stage")
fi
