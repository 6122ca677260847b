#!/usr/bin/env bash
# The installer as a user and an administrator's script run it, under Wine: a silent install for
# this user alone, the installed program's version and a headless update of the emulated mouse,
# its entry in Apps & features (with its publisher and size) and its Start-menu shortcut; an
# upgrade that keeps the settings the user edited; the 32-bit build's installer beside it, each
# with its own folder and entry; then a silent uninstall that leaves nothing behind, the logs of
# a station's devices included.
# Usage: installer_test.sh INSTALLER VERSION STAGE_DIR [INSTALLER_NAMED_AS_WIN32] (under the
# build's Wine prefix; the staged folder gives the emulated mouse and its firmware file)
set -euo pipefail
installer="$1"
version="$2"
stage="$3"
installer_win32="${4:-}"
fail() { echo "FAIL: $*" >&2; exit 1; }
wine=/usr/lib/wine/wine64
# The shortcuts stay Windows' own: no menu entries or desktop files in this machine's home.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};winemenubuilder.exe=d"
uninstall_keys='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall'
key="$uninstall_keys\\Kivu Updata"
key_win32="$uninstall_keys\\Kivu Updata (32-bit)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$stage/emulation" "$work/emulation"
cp "$stage/mouse.bin" "$work/mouse.bin"
windows_path() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
local_appdata=$("$wine" cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
unix_folder() { "$wine" winepath -u "$local_appdata\\Programs\\$1" 2>/dev/null | tr -d '\r'; }
# The uninstaller copies itself away and returns at once: its folder's going is the sign.
uninstall() {
  "$wine" "$1/Uninstall.exe" /S || fail "the silent uninstall of $1 failed ($?)"
  for _ in $(seq 1 300); do [ -e "$1" ] || break; sleep 0.1; done
  [ ! -e "$1" ] || fail "the uninstall left $(cd "$1" && find . | tr '\n' ' ')"
}

desktop=$("$wine" winepath -u "$("$wine" cmd /c 'echo %USERPROFILE%\Desktop' | tr -d '\r')" 2>/dev/null | tr -d '\r')

# What an earlier run that failed half-way may have left in the prefix: a first install starts
# from nothing.
for name in "Kivu Updata" "Kivu Updata (32-bit)"; do
  rm -rf "$(unix_folder "$name")"
  "$wine" reg delete "$uninstall_keys\\$name" /f >/dev/null 2>&1 || true
  find "$WINEPREFIX/drive_c/users" -name "$name.lnk" -delete
  if [ -n "$desktop" ]; then rm -f "$desktop/$name.lnk"; fi
done

# The user's own program folder; no elevation was asked for (Wine would refuse none, so the
# manifest's level is read from the installer itself), nor a blurred window on a scaled display.
"$wine" "$installer" /S || fail "the silent install failed ($?)"
folder=$(unix_folder "Kivu Updata")
[ -f "$folder/Kivu Updata.exe" ] && [ -f "$folder/Bin/MRW5160HIDISPSDK.dll" ] && [ -f "$folder/Uninstall.exe" ] ||
  fail "nothing installed in $folder"
grep -aq 'level="asInvoker"' "$installer" || fail "the installer asks for elevation"
wrestool --extract --raw --type=24 "$installer" | grep -q '<dpiAware[^>]*>true</dpiAware>' ||
  fail "the installer is not DPI-aware"
[ ! -e "$folder/Kivu Updata.new.ini" ] && [ ! -e "$folder/UpdataSetting.new.xml" ] ||
  fail "a first install put the shipped settings beside themselves"

said=$("$wine" reg query "$key" | tr -d '\r')
grep -q "DisplayVersion.*$version" <<<"$said" || fail "no Apps & features entry with $version: $said"
grep -q "Publisher.*The Kivu Updata developers" <<<"$said" || fail "no publisher in the entry: $said"
size=$(sed -n 's/.*EstimatedSize.*REG_DWORD *0x\([0-9a-f]*\).*/\1/p' <<<"$said")
[ -n "$size" ] && [ $((16#$size)) -gt 0 ] || fail "no size in the entry: $said"
shortcut=$(find "$WINEPREFIX/drive_c/users" -name 'Kivu Updata.lnk' -path '*Start Menu*' | head -1)
[ -n "$shortcut" ] || fail "no Start-menu shortcut"
[ -d "$desktop" ] && [ ! -e "$desktop/Kivu Updata.lnk" ] ||
  fail "a silent install put a desktop shortcut in '$desktop', which is the user's choice"

[ "$(cd "$folder" && "$wine" "Kivu Updata.com" --version | tr -d '\r')" = "$version" ] || fail "the installed program has no version $version"
# The production folder carries no firmware: the file is named, as a user would name it.
said=$(cd "$folder" && KIVU_HID_EMULATION="$(windows_path "$work/emulation/mouse.json")" KIVU_UNATTENDED=1 \
  KIVU_EVENT_NAMESPACE="installer-$$" timeout 120 "$wine" "Kivu Updata.com" --headless -BIN "$(windows_path "$work/mouse.bin")" \
  2>&1 | tr -d '\r') || fail "the installed program's update failed: $said"
grep -qx PASS <<<"$said" || fail "no PASS: $said"
cmp -n "$(stat -c %s "$work/mouse.bin")" "$work/mouse.bin" "$work/emulation/mouse-received.bin" ||
  fail "the mouse did not get its image"

# An upgrade (the installer run again) keeps what the user wrote in both settings files, and
# puts the shipped ones beside them to compare with.
for file in "Kivu Updata.ini" UpdataSetting.xml; do
  cp "$folder/$file" "$work/shipped-$file"
  printf '\r\n<!-- the user was here -->\r\n' >>"$folder/$file"
  cp "$folder/$file" "$work/edited-$file"
done
"$wine" "$installer" /S || fail "the silent upgrade failed ($?)"
cmp "$folder/Kivu Updata.ini" "$work/edited-Kivu Updata.ini" || fail "the upgrade replaced the user's Kivu Updata.ini"
cmp "$folder/UpdataSetting.xml" "$work/edited-UpdataSetting.xml" || fail "the upgrade replaced the user's UpdataSetting.xml"
cmp "$folder/Kivu Updata.new.ini" "$work/shipped-Kivu Updata.ini" || fail "no shipped Kivu Updata.new.ini beside the user's"
cmp "$folder/UpdataSetting.new.xml" "$work/shipped-UpdataSetting.xml" || fail "no shipped UpdataSetting.new.xml beside the user's"

# The 32-bit build's installer: its own folder, entry and shortcut; the 64-bit one stays whole,
# and each uninstalls alone.
if [ -n "$installer_win32" ]; then
  "$wine" "$installer_win32" /S || fail "the silent install of the 32-bit build failed ($?)"
  folder_win32=$(unix_folder "Kivu Updata (32-bit)")
  [ -f "$folder_win32/Kivu Updata.exe" ] || fail "the 32-bit build is not in a folder of its own"
  "$wine" reg query "$key_win32" /v DisplayName | tr -d '\r' | grep -q 'Kivu Updata (32-bit)' ||
    fail "the 32-bit build has no entry of its own"
  [ -n "$(find "$WINEPREFIX/drive_c/users" -name 'Kivu Updata (32-bit).lnk')" ] || fail "no shortcut of the 32-bit build"
  cmp "$folder/Kivu Updata.ini" "$work/edited-Kivu Updata.ini" || fail "the 32-bit build's install touched the 64-bit one"
  uninstall "$folder_win32"
  ! "$wine" reg query "$key_win32" >/dev/null 2>&1 || fail "the 32-bit build's entry is still there"
  [ -f "$folder/Kivu Updata.exe" ] && "$wine" reg query "$key" >/dev/null 2>&1 ||
    fail "uninstalling the 32-bit build took the 64-bit one"
fi

# A station's runs leave a log of each device beside the day's (YYYYMMDD_Log_<device>.log).
for device in hid-0003-093A-822A-0001 hid-0003-093A-822A-0002; do
  echo "Init" >"$folder/20261216_Log_$device.log"
done
uninstall "$folder"
[ -z "$(find "$WINEPREFIX/drive_c/users" -name 'Kivu Updata.lnk')" ] || fail "the shortcut is still there"
! "$wine" reg query "$key" >/dev/null 2>&1 || fail "the Apps & features entry is still there"
echo "installer: a silent per-user install that updates the mouse, an upgrade that keeps the user's settings," \
  "the 32-bit build beside it, and an uninstall that leaves nothing"
