#!/usr/bin/env bash
# Makes the Wine prefix of the kernel checks, unless it is there already: Wine's HID bus driver
# presents the kernel's hidraw nodes only when SDL does not take the bus alone, and sees a device
# leave only when it watches /dev itself (the VM runs no udevd).
# Usage: wine_prefix.sh PREFIX WINE [win32|win64]
set -uo pipefail
prefix="$1"
wine="$2"
ready='"DisableUdevd"=dword:00000001'
grep -qs "$ready" "$prefix/system.reg" && exit 0
rm -rf "$prefix"
export WINEPREFIX="$prefix" WINEARCH="${3:-win64}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver="$(dirname "$wine")/wineserver"
# A first start waits for the prefix's making only two minutes, which an emulated CPU under load
# can pass: the making runs on its own, and everything waits for its end.
"$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w
key='HKLM\System\CurrentControlSet\Services\winebus'
for attempt in 1 2 3; do
  said=$({ "$wine" reg add "$key" /v "Enable SDL" /t REG_DWORD /d 0 /f &&
           "$wine" reg add "$key" /v DisableUdevd /t REG_DWORD /d 1 /f; } 2>&1) && break
  echo "wine_prefix: reg add, attempt $attempt: $said"
  "$wineserver" -w
done
"$wineserver" -w
grep -q "$ready" "$prefix/system.reg" || { echo "Wine made no usable prefix in $prefix"; exit 1; }
