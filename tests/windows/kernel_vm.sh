#!/usr/bin/env bash
# Boots the kernel VM once for a Windows build's kernel checks (tests/windows/kernel_guest.sh),
# with a Wine prefix of their own in the build folder. The 64-bit prefix is made here (a fresh
# prefix takes minutes in the VM); the 32-bit one only in the VM, whose kernel runs 32-bit
# programs, once: it stays in the build folder.
# Usage: kernel_vm.sh BUILD_DIR STAGE_DIR BRIDGE SOURCE_DIR CHECKS_FILE [win64|win32]
set -euo pipefail
build=$(realpath "$1")
stage=$(realpath "$2")
bridge="$3"
source=$(realpath "$4")
checks=$(realpath "$5")
arch="${6:-win64}"
[ -x "$bridge" ] || { echo "no uhid bridge at $bridge: build the default preset's kivu-uhid-device first"; exit 1; }
[ -f "$stage/Kivu Updata.com" ] || { echo "no staged program in $stage: build its preset first"; exit 1; }

prefix="$build/wine-prefix-kernel"
# A prefix made once is kept outside the build (the 32-bit one takes about seven minutes in the
# VM), for as long as the Wine packages stay the same; a fresh machine makes it as before.
source "$source/tests/windows/wine_prefix_cache.sh"
cached=$(wine_prefix_cache_path "$arch")
wine_prefix_restore "$cached" "$prefix"
wine=/usr/lib/wine/wine64
if [ "$arch" = win32 ]; then
  wine=/usr/lib/wine/wine
  [ -x "$wine" ] || { echo "no 32-bit Wine: install wine32:i386 (scripts/install-deps windows-x86)"; exit 1; }
else
  bash "$source/tests/windows/wine_prefix.sh" "$prefix" "$wine" win64
fi

status=0
KIVU_VM_TIMEOUT="${KIVU_VM_TIMEOUT:-1400}" "$source/scripts/kernel-vm" "$build" \
  bash "$source/tests/windows/kernel_guest.sh" "$stage" "$prefix" "$(realpath "$bridge")" "$build/kernel-results" \
  "$checks" "$wine" "$arch" || status=$?
wine_prefix_keep "$prefix" "$cached"
exit "$status"
