#!/usr/bin/env bash
# The installed program: an install into a temporary DESTDIR, then the launcher on the PATH runs
# --version, check and a headless update of an emulated mouse as a user who cannot write the
# installed program folder, so that the log goes to the user's state folder; then the mouse and
# the receiver's two stages from a release folder (--firmware-folder). Then the desktop
# entry, metainfo, udev rule and manual are checked with Debian's own tools where present.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
launcher="$work/root/usr/bin/kivu-updata"
folder="$work/root/usr/lib/kivu-updata"
[ -L "$launcher" ] || fail "no launcher"
[ "$("$launcher" --version)" = "1.0.1.7" ] || fail "--version"
checked="$("$launcher" check || true)"  # exit 1: the installed folder has no firmware files
grep -qx "Program folder: $folder/" <<<"$checked" || fail "check does not find the installed folder"

# A user who may not write the program folder: nobody when we are root, else a read-only copy.
mkdir -p "$work/device" "$work/state"
cp "$source/demo/emulation/mouse.json" "$work/device/"
head -c 20000 /dev/urandom > "$work/device/fw.bin"
chmod -R a+rwX "$work/device" "$work/state"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  # A sanitizer build's leak suppressions may sit where nobody cannot read them: give a copy.
  if [[ "${LSAN_OPTIONS:-}" =~ suppressions=([^:]+) ]]; then
    cp "${BASH_REMATCH[1]}" "$work/lsan.supp" && chmod a+r "$work/lsan.supp"
    export LSAN_OPTIONS="${LSAN_OPTIONS/${BASH_REMATCH[1]}/$work/lsan.supp}"
  fi
else
  chmod -R a-w "$folder"
fi
set +e
"${as_user[@]}" env XDG_STATE_HOME="$work/state" KIVU_UNATTENDED=1 KIVU_EVENT_NAMESPACE=install-test \
  KIVU_HID_EMULATION="$work/device/mouse.json" "$launcher" --headless -BIN "$work/device/fw.bin" \
  > "$work/out.txt" 2> "$work/err.txt"
code=$?
set -e
[ "$code" -eq 0 ] || { cat "$work/out.txt" "$work/err.txt" >&2; fail "headless update exit code $code"; }
grep -q "the log goes to $work/state/kivu-updata/" "$work/err.txt" || fail "no word on where the log goes"
log="$(ls "$work/state/kivu-updata/"*_Log.log)"
grep -q "Mouse Kivu_FWUpdate....:Pass" "$log" || fail "no PASS line in the fallback log"
ls "$folder"/*_Log.log >/dev/null 2>&1 && fail "a log in the installed folder"
cmp -n 20000 "$work/device/fw.bin" "$work/device/mouse-received.bin" || fail "the device received another image"
checked="$("${as_user[@]}" env XDG_STATE_HOME="$work/state" "$launcher" check --json || true)"
grep -q '"log":{"folder":"'"$work"'/state/kivu-updata/","fallback":true}' <<<"$checked" \
  || fail "check does not show the log's fallback: $checked"

# A maker's firmware release: a folder of its own with the settings and the images, named with
# --firmware-folder; the skin and the ISP library come from the installed folder. Mouse first.
release="$work/release"
mkdir -p "$release"
cp "$source/demo/UpdataSetting.xml" "$release/"
head -c 30000 /dev/urandom > "$release/mouse.bin"
head -c 8192 /dev/urandom > "$release/receiver_mcu.bin"
chmod -R a+rX "$release"
run_release() {
  "${as_user[@]}" env XDG_STATE_HOME="$work/state" KIVU_UNATTENDED=1 KIVU_EVENT_NAMESPACE=install-test "$@" \
    "$launcher" --headless --firmware-folder "$release" > "$work/out.txt" 2> "$work/err.txt"
}
run_release KIVU_HID_EMULATION="$work/device/mouse.json" \
  || { cat "$work/out.txt" "$work/err.txt" >&2; fail "mouse update from the release folder"; }
cmp -n 30000 "$release/mouse.bin" "$work/device/mouse-received.bin" || fail "the mouse did not get the release's image"
checked="$("${as_user[@]}" "$launcher" check --firmware-folder "$release" || true)"
grep -qx "Firmware folder: $release/" <<<"$checked" || fail "check does not name the release folder: $checked"
grep -q '^Firmware .*not found' <<<"$checked" && fail "check misses a release file: $checked"

# The receiver in its two stages, with the maker's programmer plug-in installed beside the
# library (the emulated one here, with its state in the user's folder).
cp "$source/demo/emulation/receiver-UpdataSetting.xml" "$release/UpdataSetting.xml"
head -c 40000 /dev/urandom > "$release/receiver.bin"
cp "$source/demo/emulation/receiver.json" "$source/demo/emulation/receiver-mcu.json" "$work/device/"
chmod -R a+rwX "$work/device" && chmod -R a+rX "$release"
chmod -R u+w "$folder"
cp "$folder/Kivu Updata.ini" "$work/packaged.ini"
cp "$build/stage/Bin/emulated_programmer.so" "$folder/Bin/"
printf '[Plugin]\nModule=Bin/emulated_programmer.so\nConfig=%s\n' "$work/device/receiver-mcu.json" > "$folder/Kivu Updata.ini"
[ "$(id -u)" -eq 0 ] || chmod -R a-w "$folder"
run_release KIVU_HID_EMULATION="$work/device/receiver.json" \
  || { cat "$work/out.txt" "$work/err.txt" >&2; fail "receiver update from the release folder"; }
log="$(ls "$work/state/kivu-updata/"*_Log.log)"
grep -q "Dongle Kivu_FWUpdate....:Pass" "$log" || fail "no PASS of the receiver's radio"
grep -q "Dongle MRW5160_FWUpdate....:Pass" "$log" || fail "no PASS of the receiver's MCU"
cmp -n 40000 "$release/receiver.bin" "$work/device/receiver-received.bin" || fail "the radio did not get the release's image"
cmp "$release/receiver_mcu.bin" "$work/device/receiver-mcu-received.bin" || fail "the MCU did not get the release's image"
chmod -R u+w "$folder"
rm -f "$folder/Bin/emulated_programmer.so"
cp "$work/packaged.ini" "$folder/Kivu Updata.ini"

# The udev rule names exactly the settings' two identities, and tags them for the seat.
rule="$work/root/usr/lib/udev/rules.d/70-kivu-updata.rules"
[ "$(grep -c '^SUBSYSTEM=="hidraw"' "$rule")" -eq 2 ] || fail "the rule has other than two lines"
grep -q 'KERNELS=="\*:093A:822A\.\*", TAG+="uaccess"' "$rule" || fail "no rule for 093A:822A"
grep -q 'KERNELS=="\*:093A:8230\.\*", TAG+="uaccess"' "$rule" || fail "no rule for the boot loader 093A:8230"

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$work/root/usr/share/applications/kivu-updata.desktop" || fail "desktop-file-validate"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic "$work/root/usr/share/metainfo/io.kivu.updata.metainfo.xml" \
    || fail "appstreamcli validate"
fi
if command -v man >/dev/null; then
  warnings="$(MANWIDTH=80 man --warnings -l "$work/root/usr/share/man/man1/kivu-updata.1.gz" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "the manual renders with warnings: $warnings"
fi
# Completion keeps a file name with spaces whole, and offers folders after --firmware-folder.
mkdir -p "$work/complete/a release" && touch "$work/complete/fw one.bin"
completed="$(cd "$work/complete" && bash -c '. "$1"
  COMP_WORDS=(kivu-updata -BIN fw); COMP_CWORD=2; _kivu_updata; printf "[%s]" "${COMPREPLY[@]}"
  COMP_WORDS=(kivu-updata --firmware-folder a); _kivu_updata; printf "[%s]" "${COMPREPLY[@]}"' _ \
  "$work/root/usr/share/bash-completion/completions/kivu-updata")"
[ "$completed" = "[fw one.bin][a release]" ] || fail "completion: $completed"
echo "1 passed, 0 failed"
