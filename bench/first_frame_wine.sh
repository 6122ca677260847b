#!/usr/bin/env bash
# first_frame_bench of the Windows build under Wine (the updater's window beside a bare Win32
# dialog), then the Linux build's (beside a minimal SDL2 window), on the same Xvfb. The
# benchmark itself keeps Wine's server running between its rounds, as a desktop session does.
# Usage: bench/first_frame_wine.sh [BUILD_ROOT [ROUNDS]]   (default: build, 15 rounds)
set -euo pipefail
rounds=${2:-15}
. "$(dirname "$0")/wine_display.sh" "${1:-build}" "${1:-build}/windows/bench/first_frame_bench.exe"
echo "== Windows build under Wine (the updater's window beside a bare Win32 dialog)"
(cd "$work" && /usr/lib/wine/wine64 "$root/windows/bench/first_frame_bench.exe" "$root/windows/stage" "$rounds")
if [ -x "$root/default/bench/first_frame_bench" ]; then
  # Wine's desktop process watches the display and answers every new window's events: it goes
  # first, so that the Linux figures are not a share of the processors with it.
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  echo
  echo "== Linux build, same display (the updater's window beside a minimal SDL2 window)"
  (cd "$work" && "$root/default/bench/first_frame_bench" "$root/default/stage" "$rounds")
fi
