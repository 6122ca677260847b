#!/usr/bin/env bash
# The program's two faces as cmd.exe sees them: "Kivu Updata" in a batch file is the console
# program (Kivu Updata.com), which prints there, waits for a headless run and sets %ERRORLEVEL%;
# Kivu Updata.exe is the GUI program that Explorer starts, with no console of its own.
# Usage: console_test.sh STAGE_DIR (under the build's Wine prefix, as the other tests)
set -euo pipefail
stage="$1"
objdump=x86_64-w64-mingw32-objdump
fail() { echo "FAIL: $*" >&2; exit 1; }
wine=/usr/lib/wine/wine64

gui=$($objdump -p "$stage/Kivu Updata.exe")
console=$($objdump -p "$stage/Kivu Updata.com")
grep -q "^Subsystem.*(Windows GUI)" <<<"$gui" || fail "Kivu Updata.exe is not a GUI program"
grep -q "^Subsystem.*(Windows CUI)" <<<"$console" || fail "Kivu Updata.com is not a console program"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$stage" "$work/stage"
rm -f "$work/stage"/*_Log.log
printf '@echo off\r\n"Kivu Updata" --version\r\necho level=%%ERRORLEVEL%%\r\n"Kivu Updata" frobnicate\r\necho level=%%ERRORLEVEL%%\r\n"Kivu Updata" --headless\r\necho level=%%ERRORLEVEL%%\r\n' \
  >"$work/stage/run.bat"
said=$(cd "$work/stage" && KIVU_HID_EMULATION='emulation\mouse.json' KIVU_EVENT_NAMESPACE="console-$$" \
  timeout 120 "$wine" cmd /c run.bat 2>&1 | tr -d '\r')
echo "$said"
grep -qx "1.0.1.7" <<<"$said" || fail "no version in the console"
grep -q "unknown command 'frobnicate'" <<<"$said" || fail "no usage error in the console"
[ "$(grep '^level=' <<<"$said" | tr '\n' ' ')" = "level=0 level=2 level=0 " ] || fail "the levels were not 0, 2 and 0"
grep -qx "PASS" <<<"$said" || fail "the headless run did not end with PASS in the console"
echo "console: version, usage error and a headless PASS with their levels"
