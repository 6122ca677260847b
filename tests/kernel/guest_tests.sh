#!/usr/bin/env bash
# The kernel tests, run inside the VM that scripts/kernel-vm boots: the emulated devices made
# real by kivu-uhid-device, and the staged updater talking to them through /dev/hidrawN.
# Each check writes its verdict to RESULTS/<name> ("PASS" or "FAIL", then what it printed); the
# host's CTest tests read them, so that one boot serves them all.
# Usage (inside the guest): guest_tests.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build="$1"
source="$2"
results="$build/kernel-results"
rm -rf "$results" && mkdir -p "$results"
bridge_program="$build/emulator/kivu-uhid-device"
work=/tmp/kernel-tests
. "$source/tests/kernel/guest_common.sh"

# A copy of the staged program folder, without logs.
stage() {
  rm -rf "$work" && cp -r "$build/stage" "$work" && rm -f "$work"/*_Log.log
  chmod -R a+rwX "$work"
}

# What each collection says, without the path and the strings (a uhid device has no USB
# parent: the kernel gives its name but no manufacturer).
collections() { python3 -c '
import json, sys
for e in json.load(sys.stdin):
    print(e["vid"], e["pid"], e["usage_page"], e["usage"], e["input_length"], e["output_length"],
          e["feature_length"], e["feature_value_report_id"])'; }

# The same scenario through the kernel and through the in-process emulated bus: the kernel's
# sysfs hands our descriptor parser the same bytes, so every collection's figures agree.
same_listing() {
  local scenario=$1 nodes=$2 kernel emulated
  bridge "$scenario" "$nodes" || return 1
  kernel=$("$work/Kivu Updata" devices --json | collections | sort) || return 1
  emulated=$(KIVU_HID_EMULATION="$scenario" "$work/Kivu Updata" devices --json | collections | sort)
  echo "kernel:"; echo "$kernel"; echo "emulated bus:"; echo "$emulated"
  [ -n "$kernel" ] && [ "$kernel" = "$emulated" ]
}

DevicesListsTheBridgedMouseAndReceiver() {
  stage
  python3 - "$work" <<'EOF'
import json, sys
folder = sys.argv[1]
mouse = json.load(open(folder + "/emulation/mouse.json"))["devices"][0]
receiver = json.load(open(folder + "/emulation/receiver.json"))["devices"][0]
receiver["pid"] = "0x822B"
json.dump({"devices": [mouse, receiver]}, open(folder + "/emulation/both.json", "w"))
EOF
  same_listing "$work/emulation/both.json" 2 || return 1
  # Several collections, and report 3 in the second.
  "$work/Kivu Updata" devices --json | python3 -c '
import json, sys
entries = json.load(sys.stdin)
assert len(entries) == 4, entries
assert entries[0]["feature_value_report_id"] is None and entries[1]["feature_value_report_id"] == 3, entries'
}

expect_log() {
  local expected=$1 actual
  actual=$(log_lines)
  [ "$actual" = "$expected" ] || { printf 'log:\n%s\nexpected:\n%s\n' "$actual" "$expected"; return 1; }
}

handshake=$'CMD_FW_WRITE(0x27)Times....:1\nCMD_FW_INIT_NEW_CHECK(0x42)Times....:1\nCMD_FW_GET_INFO(0x23)Times....:1'
transfer=$'CMD_FW_WRITE(0x27)Times....:1\nCMD_FW_INIT_NEW_CHECK(0x42)Times....:1\nCMD_FW_UPGRADE(0x18)Times....:1\nMCU_RESET(0x22)Times....:1'

# What a PASS adds to the log: the wait for the device's return from its reset (the bridge
# destroys its kernel device and makes it anew) and who it was and is; its handshake is not logged.
comeback() { printf '%s\n' 'Waiting up to 15 s for the device to come back from its reset' "$1"; }

# The lines that name an image about to be sent: the OTA image's length and sum with its trailer
# as `image` measures them, the MCU image's from its bytes (with the programmer's time limit).
ota_line() {
  local path="$work/$1" json
  json=$("$work/Kivu Updata" image "$path" --json) || return 1
  python3 -c 'import json, sys; j = json.loads(sys.argv[2])
print("OTA image %s: %d bytes with its trailer, sum16 0x%04X" % (sys.argv[1], j["length"], j["sum16"]))' "$path" "$json"
}
mcu_line() {
  python3 -c 'import sys; b = open(sys.argv[1], "rb").read()
print("MCU image %s: %d bytes, sum16 0x%04X" % (sys.argv[1], len(b), sum(b) & 0xFFFF))' "$work/$1"
  echo "The programmer runs in a process of its own and is given 600 s for each call"
}

MouseUpdateThroughHidraw() {
  stage
  bridge "$work/emulation/mouse.json" 1 || return 1
  (cd "$work" && KIVU_UNATTENDED=1 "./Kivu Updata" --headless) || { echo "exit $?"; log_lines; cat "$work/bridge.out" 2>/dev/null; return 1; }
  expect_log "$(printf '%s\n' Init state_start--Device:TX "$handshake" "$handshake" "$(ota_line mouse.bin)" "$transfer" \
    'Mouse Kivu_FWUpdate....:Pass' "$(comeback 'The device came back as M0108 (264); before the update it was M0107 (263)')")" ||
    return 1
  received_with_trailer mouse.bin emulation/mouse-received.bin
}

ReceiverUpdateInTwoStages() {
  stage
  cp "$work/emulation/receiver-UpdataSetting.xml" "$work/UpdataSetting.xml"
  bridge "$work/emulation/receiver.json" 1 || return 1
  # On a real HID bus the emulated programmer refuses to stand in for the MCU, unless told that
  # the MCU is emulated: the run is refused before the radio gets its first byte.
  local status=0
  (cd "$work" && KIVU_UNATTENDED=1 "./Kivu Updata" --headless) || status=$?
  [ $status -ne 0 ] || { echo "a real receiver's run passed with the emulated programmer"; return 1; }
  [ ! -e "$work/emulation/receiver-received.bin" ] || { echo "the radio was written"; return 1; }
  log_lines | grep -q "MRW5160HIDISPSDK is not available" || { log_lines; return 1; }
  rm -f "$work"/*_Log.log
  (cd "$work" && KIVU_UNATTENDED=1 KIVU_EMULATED_MCU=1 "./Kivu Updata" --headless) || { echo "exit $?"; return 1; }
  expect_log "$(printf '%s\n' Init state_start--Device:RX "$(mcu_line receiver_mcu.bin)" "$handshake" "$handshake" \
    "$(ota_line receiver.bin)" "$transfer" \
    'Dongle Kivu_FWUpdate....:Pass' 'Dongle MRW5160_FWUpdate....' \
    'MRW5160 FWUPDATE:Programming successfully!!!, UpdateCount:1' 'Dongle MRW5160_FWUpdate....:Pass' \
    "$(comeback 'The device came back as R0108 (264); before the update it was R0107 (263)')")" || return 1
  cmp "$work/receiver_mcu.bin" "$work/emulation/receiver-mcu-received.bin"
}

BootLoaderRoute() {
  stage
  bridge "$work/emulation/bootloader.json" 1 || return 1
  (cd "$work" && KIVU_UNATTENDED=1 KIVU_EMULATED_MCU=1 "./Kivu Updata" --headless) || { echo "exit $?"; return 1; }
  expect_log "$(printf '%s\n' Init state_start--Device:TX 'Bootloader Found, Update Marlow Bootloader' \
    'Dongle MRW5160_FWUpdate....' "$(mcu_line receiver_mcu.bin)" 'MRW5160 FWUPDATE:Programming successfully!!!, UpdateCount:1' \
    'Mouse Kivu_FWUpdate....:Pass' "$(comeback 'The device came back as R0108 (264)')")"
}

# A second updater on a device that is being updated is refused at once and names the first;
# the first goes on undisturbed.
SecondUpdaterOnTheSameDevice() {
  stage
  # A larger image, so that the first run is still sending when the second starts.
  "$build/emulator/make_sample_firmware" "$work/mouse.bin" 16384 5 || return 1
  bridge "$work/emulation/mouse.json" 1 || return 1
  (cd "$work" && KIVU_UNATTENDED=1 exec "./Kivu Updata" --headless >"$work/first.out" 2>&1) &
  local first=$! status=0 said
  for _ in $(seq 1 200); do grep -q " FLOCK .* $first " /proc/locks && break; sleep 0.05; done
  grep -q " FLOCK .* $first " /proc/locks || { echo "the first run never claimed the device"; cat "$work/first.out"; return 1; }
  said=$(cd "$work" && KIVU_UNATTENDED=1 timeout 30 "./Kivu Updata" --headless 2>&1) || status=$?
  echo "$said"
  [ $status -ne 0 ] && [ $status -ne 124 ] || { echo "second run: exit $status"; return 1; }
  grep -q "The device 093A:822A is being updated by process $first (Kivu Updata): this run leaves it alone" <<<"$said" ||
    return 1
  wait "$first" || { echo "first run: exit $?"; cat "$work/first.out"; return 1; }
  local size
  size=$(stat -c %s "$work/mouse.bin")
  cmp -n "$size" "$work/mouse.bin" "$work/emulation/mouse-received.bin"
}

# The bridge destroys the device in the middle of the transfer: the exchange fails at once.
UnplugInTheMiddleOfTheTransfer() {
  stage
  write_unplug_scenario
  bridge "$work/emulation/unplug.json" 1 || return 1
  local status=0
  (cd "$work" && KIVU_UNATTENDED=1 timeout 120 "./Kivu Updata" --headless) || status=$?
  [ $status -eq 1 ] || { echo "exit $status"; return 1; }
  log_lines | grep -q '^The device is gone: ' || { log_lines; return 1; }
  ! log_lines | grep -q 'Failed,Times' || { log_lines; echo "retried a device that is gone"; return 1; }
}

# As a user without write access to the node: the clear message; with the rule's mode, it works.
WriteAccessAsAnotherUser() {
  stage
  bridge "$work/emulation/mouse.json" 1 || return 1
  local node status=0
  node=$(ls /dev/hidraw* | head -1)
  chmod 0600 "$node"
  local said
  said=$(cd "$work" && KIVU_UNATTENDED=1 setpriv --reuid=nobody --regid=nogroup --clear-groups "./Kivu Updata" \
    --headless 2>&1) || status=$?
  echo "$said"
  [ $status -eq 2 ] || { echo "exit $status without access"; return 1; }
  log_lines | grep -q 'The device cannot be updated without write access to its HID node' || { log_lines; return 1; }
  grep -q "is there, but this user may not write to its HID node $node" <<<"$said" || return 1
  # The probe says the same, not that the device did not answer.
  said=$(cd "$work" && setpriv --reuid=nobody --regid=nogroup --clear-groups "./Kivu Updata" devices --probe 2>&1)
  grep -q "probe: this user may not open the device" <<<"$said" || { echo "$said"; return 1; }
  # What the udev rule does: the node opened to the user.
  chmod 0666 "$node"
  rm -f "$work"/*_Log.log "$work/emulation/mouse-received.bin"
  (cd "$work" && KIVU_UNATTENDED=1 setpriv --reuid=nobody --regid=nogroup --clear-groups "./Kivu Updata" --headless) ||
    { echo "exit $? with the node opened"; log_lines; return 1; }
}

# Descriptors the kernel accepts but that test a parser: many collections, long reports,
# report 3 above 260 bytes.
HostileDescriptorsReachTheParserAsTheKernelPresentsThem() {
  stage
  python3 - "$work" <<'EOF'
import json, sys
folder = sys.argv[1]
def collection(usage, report_id, count, kind=0xB1):
    # Usage page vendor, usage, collection (application), report id, size 8, count, feature/input, end.
    return [0x06, 0x00, 0xFF, 0x09, usage, 0xA1, 0x01, 0x85, report_id, 0x75, 0x08,
            0x96, count & 0xFF, count >> 8, kind, 0x02, 0xC0]
many = []
for i in range(1, 33):
    many += collection(i, i + 10, 8, 0x81)
long_reports = collection(1, 1, 1000, 0x81) + collection(2, 3, 300)
devices = [
    {"vid": "0x1234", "pid": "0x0001", "product": "Many collections", "report_descriptor": " ".join("%02X" % b for b in many)},
    {"vid": "0x1234", "pid": "0x0002", "product": "Long reports", "report_descriptor": " ".join("%02X" % b for b in long_reports)},
]
json.dump({"devices": devices}, open(folder + "/emulation/hostile.json", "w"))
EOF
  same_listing "$work/emulation/hostile.json" 2
}

# A passing and a failing session recorded through hidraw, each replayed on the host by
# Kernel.ReplayOf* (tests/kernel/replay.sh).
RecordedThroughHidraw() {
  local recordings="$build/kernel-recordings"
  rm -rf "$recordings" && mkdir -p "$recordings"
  headless() { (cd "$work" && KIVU_UNATTENDED=1 "./Kivu Updata" --headless "$@"); }
  record_session "$recordings" hidraw-pass mouse.json headless &&
    record_session "$recordings" hidraw-fail failing.json headless &&
    [ "$(cat "$recordings/hidraw-pass.exit") $(cat "$recordings/hidraw-fail.exit")" = "0 1" ]
}

# A station: four uhid mice updated at once through hidraw, a run, a log and a verdict each.
StationOfFourMice() {
  stage
  python3 - "$work" <<'PY'
import json, sys
folder = sys.argv[1]
scenario = json.load(open(folder + "/emulation/mouse.json"))
scenario["devices"][0]["count"] = 4
json.dump(scenario, open(folder + "/emulation/station.json", "w"))
PY
  bridge "$work/emulation/station.json" 4 || return 1
  local said status=0
  said=$(cd "$work" && KIVU_UNATTENDED=1 timeout 300 "./Kivu Updata" --headless --all 2>&1) || status=$?
  echo "$said"
  [ $status -eq 0 ] || { echo "exit $status"; return 1; }
  grep -q '^4 of 4 devices passed$' <<<"$said" || return 1
  # Each run found its device again after the reset, by the physical path the bridge gives it.
  [ "$(grep -c 'PASS (M0107 263 -> M0108 264)' <<<"$said")" -eq 4 ] || return 1
  [ "$(ls "$work"/*_Log_kivu-uhid-device-[0-3].log | wc -l)" -eq 4 ] || { ls "$work"; return 1; }
  local k size
  size=$(stat -c %s "$work/mouse.bin")
  for k in 0 1 2 3; do cmp -n "$size" "$work/mouse.bin" "$work/emulation/mouse-received-$k.bin" || return 1; done
}

# The checks, in the order of checks.txt (which the build reads too).
while read -r name; do check "$name"; done <"$source/tests/kernel/checks.txt"
exit 0
