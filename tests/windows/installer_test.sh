#!/usr/bin/env bash
# The installer as a user and an administrator's script run it, under Wine: a silent install for
# this user alone, the installed program's version and a headless update of the emulated mouse,
# its entry in Apps & features and its Start-menu shortcut; then a silent uninstall that leaves
# nothing behind.
# Usage: installer_test.sh INSTALLER VERSION STAGE_DIR (under the build's Wine prefix; the staged
# folder gives the emulated mouse and its firmware file)
set -euo pipefail
installer="$1"
version="$2"
stage="$3"
fail() { echo "FAIL: $*" >&2; exit 1; }
wine=/usr/lib/wine/wine64
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kivu Updata'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$stage/emulation" "$work/emulation"
cp "$stage/mouse.bin" "$work/mouse.bin"
windows_path() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# The user's own program folder; no elevation was asked for (Wine would refuse none, so the
# manifest's level is read from the installer itself).
"$wine" "$installer" /S || fail "the silent install failed ($?)"
local_appdata=$("$wine" cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
folder=$("$wine" winepath -u "$local_appdata\\Programs\\Kivu Updata" 2>/dev/null | tr -d '\r')
[ -f "$folder/Kivu Updata.exe" ] && [ -f "$folder/Bin/MRW5160HIDISPSDK.dll" ] && [ -f "$folder/Uninstall.exe" ] ||
  fail "nothing installed in $folder"
grep -aq 'level="asInvoker"' "$installer" || fail "the installer asks for elevation"

said=$("$wine" reg query "$key" /v DisplayVersion | tr -d '\r')
grep -q "DisplayVersion.*$version" <<<"$said" || fail "no Apps & features entry with $version: $said"
shortcut=$(find "$WINEPREFIX/drive_c/users" -name 'Kivu Updata.lnk' | head -1)
[ -n "$shortcut" ] || fail "no Start-menu shortcut"

[ "$(cd "$folder" && "$wine" "Kivu Updata.com" --version | tr -d '\r')" = "$version" ] || fail "the installed program has no version $version"
# The production folder carries no firmware: the file is named, as a user would name it.
said=$(cd "$folder" && KIVU_HID_EMULATION="$(windows_path "$work/emulation/mouse.json")" KIVU_UNATTENDED=1 \
  KIVU_EVENT_NAMESPACE="installer-$$" timeout 120 "$wine" "Kivu Updata.com" --headless -BIN "$(windows_path "$work/mouse.bin")" \
  2>&1 | tr -d '\r') || fail "the installed program's update failed: $said"
grep -qx PASS <<<"$said" || fail "no PASS: $said"
cmp -n "$(stat -c %s "$work/mouse.bin")" "$work/mouse.bin" "$work/emulation/mouse-received.bin" ||
  fail "the mouse did not get its image"

# The uninstaller copies itself away and returns at once: its folder's going is the sign.
"$wine" "$folder/Uninstall.exe" /S || fail "the silent uninstall failed ($?)"
for _ in $(seq 1 300); do [ -e "$folder" ] || break; sleep 0.1; done
[ ! -e "$folder" ] || fail "the uninstall left $(cd "$folder" && find . | tr '\n' ' ')"
[ -z "$(find "$WINEPREFIX/drive_c/users" -name 'Kivu Updata.lnk')" ] || fail "the shortcut is still there"
! "$wine" reg query "$key" >/dev/null 2>&1 || fail "the Apps & features entry is still there"
echo "installer: a silent per-user install that updates the mouse, and an uninstall that leaves nothing"
