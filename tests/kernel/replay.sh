#!/usr/bin/env bash
# Plays back on the emulated bus a session that a kernel check recorded with --record (through
# the kernel's hidraw, or Wine's HID class path) and compares the run with the recorded one: the
# exit code, the log's lines (the image's folder aside) and the image the device received.
# Usage: replay.sh STAGE_DIR RECORDINGS NAME [WINE]
set -uo pipefail
stage="$1"
recordings="$2"
name="$3"
wine="${4:-}"
[ -f "$recordings/$name.json" ] || { echo "no recording $name: its kernel check did not make one (see its verdict)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$stage" "$work/folder" && rm -f "$work/folder"/*_Log.log
python3 - "$recordings/$name.json" "$work/folder/replay.json" <<'PY' || exit 1
import json, sys
recording = json.load(open(sys.argv[1]))
if not recording.get("devices"):
    sys.exit("the recording " + sys.argv[1].rsplit("/", 1)[-1] + " holds no device")
json.dump(recording, open(sys.argv[2], "w"))
PY
if [ -n "$wine" ]; then
  program=("$wine" "Kivu Updata.com")
else
  program=("./Kivu Updata")
fi
status=0
(cd "$work/folder" && KIVU_UNATTENDED=1 KIVU_HID_EMULATION=replay.json KIVU_REPLAY_RECEIVED_IMAGE=replayed.bin timeout 300 "${program[@]}" --headless >"$work/out" 2>&1) ||
  status=$?
# The log without its times, and with the image's file named without its folder.
lines() { sed 's/^.\{17\}//' "$@" | tr -d '\r' | sed 's|^OTA image .*[/\\]\([^/\\]*\): |OTA image \1: |'; }
failed=0
expected=$(cat "$recordings/$name.exit")
[ "$status" = "$expected" ] || { echo "exit $status, recorded $expected"; failed=1; }
replayed=$(lines "$work/folder"/*_Log.log)
recorded=$(sed 's|^OTA image .*[/\\]\([^/\\]*\): |OTA image \1: |' "$recordings/$name.log")
[ "$replayed" = "$recorded" ] || { diff <(echo "$recorded") <(echo "$replayed"); failed=1; }
if [ -f "$recordings/$name-received.bin" ]; then
  cmp "$recordings/$name-received.bin" "$work/folder/replayed.bin" || failed=1
fi
[ $failed -eq 0 ] && { echo "replayed $name: exit $status, $(echo "$replayed" | wc -l) log lines alike"; exit 0; }
tail -5 "$work/out"
exit 1
