# What the kernel checks of both builds share, sourced by tests/kernel/guest_tests.sh and
# tests/windows/kernel_guest.sh inside the VM. The sourcing script sets `work` (the folder a
# check runs in), `results` and `bridge_program`, and may define `before_unbridge`.
bridge_pid=

# Starts the bridge on a scenario and waits for its hidraw nodes to appear.
bridge() {
  local scenario=$1 nodes=$2
  "$bridge_program" "$scenario" >"$work/bridge.out" 2>&1 &
  bridge_pid=$!
  for _ in $(seq 1 100); do
    [ "$(ls /dev/hidraw* 2>/dev/null | wc -l)" -ge "$nodes" ] && { udevadm settle 2>/dev/null; return 0; }
    sleep 0.05
  done
  echo "no hidraw node appeared for $scenario: $(cat "$work/bridge.out")"
  return 1
}

unbridge() {
  declare -F before_unbridge >/dev/null && before_unbridge
  [ -n "$bridge_pid" ] && kill "$bridge_pid" 2>/dev/null && wait "$bridge_pid" 2>/dev/null
  bridge_pid=
  for _ in $(seq 1 100); do ls /dev/hidraw* >/dev/null 2>&1 || return 0; sleep 0.05; done
}

log_lines() { sed 's/^.\{17\}//' "$work"/*_Log.log | tr -d '\r'; }

# Runs one check (a shell function) and records its verdict with what it printed.
check() {
  local name=$1 output status verdict started=$SECONDS
  # The check and its bridge live in one subshell, which ends the bridge before it returns.
  output=$( { "$name"; status=$?; unbridge; exit $status; } 2>&1)
  status=$?
  # The sourcing script may name failures that are the emulator's and not the program's
  # (`worth_another_try`): such a check runs once more, and its record keeps the first output.
  if [ $status -ne 0 ] && declare -F worth_another_try >/dev/null && worth_another_try "$output"; then
    local first=$output
    output=$( { "$name"; status=$?; unbridge; exit $status; } 2>&1)
    status=$?
    output=$(printf '%s\n--- above, the second try; below, the first, which failed ---\n%s' "$output" "$first")
  fi
  if [ $status -eq 0 ]; then verdict=PASS; else verdict=FAIL; fi
  printf '%s\n%s\n' "$verdict" "$output" >"$results/$name"
  echo "kernel check $name: $verdict ($((SECONDS - started)) s)"
}

# The device received the OTA image IMAGE (in the work folder) and its 32-byte trailer.
received_with_trailer() {
  local size
  size=$(stat -c %s "$work/$1")
  [ "$(stat -c %s "$work/$2")" -eq $((size + 32)) ] || { echo "received size of $1"; return 1; }
  cmp -n "$size" "$work/$1" "$work/$2"
}

# emulation/unplug.json: the mouse, destroyed by the bridge after the fifth content packet.
write_unplug_scenario() {
  python3 - "$work" <<'PY'
import json, sys
folder = sys.argv[1]
scenario = json.load(open(folder + "/emulation/mouse.json"))
scenario["devices"][0]["ota"]["faults"] = [{"kind": "unplug_after_content", "packets": 5}]
json.dump(scenario, open(folder + "/emulation/unplug.json", "w"))
PY
}

# Records a headless run on SCENARIO with --record into RECORDINGS/NAME.json, beside the run's
# exit code (NAME.exit), log lines (NAME.log) and the image the device received
# (NAME-received.bin), for the host to replay (tests/kernel/replay.sh). RUN is the command that
# runs the program headless in the work folder, with its arguments after it.
record_session() {
  local recordings=$1 name=$2 scenario=$3 status=0
  shift 3
  stage
  rm -f "$work/emulation/mouse-received.bin"
  bridge "$work/emulation/$scenario" 1 || return 1
  "$@" --record "$name.json" >"$work/$name.out" 2>&1 || status=$?
  unbridge
  cat "$work/$name.out"
  # A run that made no recording says how it ended and what its log had last.
  [ -s "$work/$name.json" ] || { echo "no recording of $name (exit $status)"; log_lines | tail -8; return 1; }
  cp "$work/$name.json" "$recordings/"
  echo "$status" >"$recordings/$name.exit"
  log_lines >"$recordings/$name.log"
  rm -f "$recordings/$name-received.bin"
  [ ! -f "$work/emulation/mouse-received.bin" ] || cp "$work/emulation/mouse-received.bin" "$recordings/$name-received.bin"
  grep -q '"present":false' "$recordings/$name.json" && echo "$name: the recording saw the device leave"
  return 0
}
