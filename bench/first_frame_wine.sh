#!/usr/bin/env bash
# first_frame_bench of the Windows build under Wine (the updater's window beside a bare Win32
# dialog), then the Linux build's (beside a minimal SDL2 window), on the same Xvfb. The
# benchmark itself keeps Wine's server running between its rounds, as a desktop session does.
# Usage: bench/first_frame_wine.sh [BUILD_ROOT [ROUNDS]]   (default: build, 9 rounds)
set -euo pipefail
rounds=${2:-9}
. "$(dirname "$0")/wine_display.sh" "${1:-build}" "${1:-build}/windows/bench/first_frame_bench.exe"
echo "== Windows build under Wine (the updater's window beside a bare Win32 dialog)"
(cd "$work" && /usr/lib/wine/wine64 "$root/windows/bench/first_frame_bench.exe" "$root/windows/stage" "$rounds")
if [ -x "$root/default/bench/first_frame_bench" ]; then
  echo
  echo "== Linux build, same display (the updater's window beside a minimal SDL2 window)"
  (cd "$work" && "$root/default/bench/first_frame_bench" "$root/default/stage" "$rounds")
fi
