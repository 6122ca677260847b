#!/usr/bin/env bash
# Makes the Wine prefix of the kernel checks, unless it is there already: Wine's HID bus driver
# presents the kernel's hidraw nodes only when SDL does not take the bus alone, and sees a device
# leave only when it watches /dev itself (the VM runs no udevd).
# Usage: wine_prefix.sh PREFIX WINE [win32|win64]
set -euo pipefail
prefix="$1"
wine="$2"
ready='"DisableUdevd"=dword:00000001'
grep -qs "$ready" "$prefix/system.reg" && exit 0
rm -rf "$prefix"
export WINEPREFIX="$prefix" WINEARCH="${3:-win64}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
key='HKLM\System\CurrentControlSet\Services\winebus'
"$wine" reg add "$key" /v "Enable SDL" /t REG_DWORD /d 0 /f >/dev/null 2>&1
"$wine" reg add "$key" /v DisableUdevd /t REG_DWORD /d 1 /f >/dev/null 2>&1
"$(dirname "$wine")/wineserver" -w
grep -q "$ready" "$prefix/system.reg" || { echo "Wine made no usable prefix in $prefix"; exit 1; }
