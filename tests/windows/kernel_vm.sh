#!/usr/bin/env bash
# Boots the kernel VM once for the Windows builds' kernel checks (tests/windows/kernel_guest.sh):
# the 64-bit build's and, when a second staged program is named, the 32-bit build's, each with a
# Wine prefix of its own in BUILD_DIR, the one folder the guest writes to. The 64-bit prefix is
# made here (a fresh prefix takes minutes in the VM); the 32-bit one only in the VM, whose kernel
# runs 32-bit programs, while the 64-bit checks run on the VM's other CPU.
# Usage: kernel_vm.sh BRIDGE SOURCE_DIR BUILD_DIR (STAGE_DIR CHECKS_FILE ARCH RESULTS_DIR)...
#   ARCH is win64 or win32; RESULTS_DIR, where each check's verdict goes, is inside BUILD_DIR.
set -euo pipefail
bridge="$1"
source=$(realpath "$2")
build=$(realpath "$3")
shift 3
[ -x "$bridge" ] || { echo "no uhid bridge at $bridge: build the default preset's kivu-uhid-device first"; exit 1; }
[ $# -eq 4 ] || [ $# -eq 8 ] || { echo "usage: kernel_vm.sh BRIDGE SOURCE_DIR BUILD_DIR (STAGE_DIR CHECKS_FILE ARCH RESULTS_DIR)..."; exit 2; }

# A prefix made once is kept outside the build (the 32-bit one takes about seven minutes in the
# VM), for as long as the Wine packages stay the same; a fresh machine makes it as before.
source "$source/tests/windows/wine_prefix_cache.sh"

parts=()     # for the guest: STAGE PREFIX RESULTS CHECKS WINE ARCH, per build
keep=()      # PREFIX CACHED, per build
while [ $# -gt 0 ]; do
  stage=$(realpath "$1") checks=$(realpath "$2") arch=$3 results=$4
  shift 4
  [ -f "$stage/Kivu Updata.com" ] || { echo "no staged program in $stage: build its preset first"; exit 1; }
  prefix="$build/wine-prefix-kernel"
  [ "$arch" = win64 ] || prefix="$prefix-$arch"
  cached=$(wine_prefix_cache_path "$arch")
  wine_prefix_restore "$cached" "$prefix"
  wine=/usr/lib/wine/wine64
  if [ "$arch" = win32 ]; then
    wine=/usr/lib/wine/wine
    [ -x "$wine" ] || { echo "no 32-bit Wine: install wine32:i386 (scripts/install-deps windows)"; exit 1; }
  else
    bash "$source/tests/windows/wine_prefix.sh" "$prefix" "$wine" win64
  fi
  rm -rf "$results"
  parts+=("$stage" "$prefix" "$results" "$checks" "$wine" "$arch")
  keep+=("$prefix" "$cached")
done

status=0
KIVU_VM_TIMEOUT="${KIVU_VM_TIMEOUT:-1400}" "$source/scripts/kernel-vm" "$build" \
  bash "$source/tests/windows/kernel_guests.sh" "$(realpath "$bridge")" "${parts[@]}" || status=$?
for ((i = 0; i < ${#keep[@]}; i += 2)); do wine_prefix_keep "${keep[i]}" "${keep[i + 1]}"; done
exit "$status"
