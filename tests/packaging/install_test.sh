#!/usr/bin/env bash
# The installed program: an install into a temporary DESTDIR, then the launcher on the PATH runs
# --version, check and a headless update of an emulated mouse as a user who cannot write the
# installed program folder, so that the log goes to the user's state folder. Then the desktop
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
echo "1 passed, 0 failed"
