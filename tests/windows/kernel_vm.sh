#!/usr/bin/env bash
# Boots the kernel VM once for the Windows build's kernel checks (tests/windows/kernel_guest.sh),
# with a Wine prefix of their own, made here on the host (a fresh prefix takes minutes in the VM).
# Usage: kernel_vm.sh BUILD_DIR STAGE_DIR BRIDGE SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
stage=$(realpath "$2")
bridge="$3"
source=$(realpath "$4")
wine=/usr/lib/wine/wine64
[ -x "$bridge" ] || { echo "no uhid bridge at $bridge: build the default preset's kivu-uhid-device first"; exit 1; }

# Wine's HID bus driver presents the kernel's hidraw nodes only when SDL does not take the bus
# alone, and sees a device leave only when it watches /dev itself (the guest runs no udevd).
prefix="$build/wine-prefix-kernel"
if [ ! -f "$prefix/system.reg" ] || ! grep -q '"DisableUdevd"=dword:00000001' "$prefix/system.reg"; then
  rm -rf "$prefix"
  export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  key='HKLM\System\CurrentControlSet\Services\winebus'
  "$wine" reg add "$key" /v "Enable SDL" /t REG_DWORD /d 0 /f >/dev/null 2>&1
  "$wine" reg add "$key" /v DisableUdevd /t REG_DWORD /d 1 /f >/dev/null 2>&1
  "$(dirname "$wine")/wineserver" -w
  grep -q '"DisableUdevd"=dword:00000001' "$prefix/system.reg" || { echo "Wine made no usable prefix"; exit 1; }
fi

KIVU_VM_TIMEOUT="${KIVU_VM_TIMEOUT:-1200}" "$source/scripts/kernel-vm" "$build" \
  bash "$source/tests/windows/kernel_guest.sh" "$stage" "$prefix" "$(realpath "$bridge")" "$build/kernel-results" \
  "${KIVU_WINDOWS_KERNEL_CHECKS:-$source/tests/windows/kernel_checks.txt}" "$wine"
