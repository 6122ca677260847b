#!/usr/bin/env bash
# The Windows build's kernel checks, run inside the VM that scripts/kernel-vm boots: the emulated
# devices made real by the default build's kivu-uhid-device, and the Windows program under Wine,
# without emulation, finding them through SetupAPI and talking to them with HidD_SetFeature and
# HidD_GetFeature through Wine's HID bus driver and the kernel's hidraw.
# Each check writes its verdict to RESULTS/<name>, as tests/kernel/guest_tests.sh does.
# tests/windows/kernel_guests.sh runs it once per build.
# Usage (inside the guest): kernel_guest.sh STAGE_DIR WINE_PREFIX BRIDGE RESULTS CHECKS_FILE WINE ARCH
set -uo pipefail
stage_dir="$1"
export WINEPREFIX="$2"
bridge_program="$3"
results="$4"
checks="$5"
wine="$6"
arch="$7"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$results" && mkdir -p "$results"
# Wine crashes running a program from the 9p share: the program runs from the guest's own /tmp.
work=/tmp/windows-kernel-tests
. "$(dirname "$0")/../kernel/guest_common.sh"

stage() { rm -rf "$work" && cp -r "$stage_dir" "$work" && rm -f "$work"/*_Log.log; }

# Each check has a Wine server of its own, which ends before its device goes.
wineserver_stop() { "$(dirname "$wine")/wineserver" -k 2>/dev/null; "$(dirname "$wine")/wineserver" -w 2>/dev/null; true; }
before_unbridge() { wineserver_stop; }

# Wine's HID bus driver sometimes dies with a page fault as its server starts in the VM, and the
# program then rightly finds no device; at times without a crash report reaching the program.
# A failure where the program itself ended with its own words (it names its log) after Wine's
# crash report, or after finding no device where the bridge had made its node, is run again once.
worth_another_try() {
  grep -q 'the log is' <<<"$1" &&
    { grep -q '^wine: Unhandled' <<<"$1" || grep -q 'the device is not connected' <<<"$1"; }
}

# How long one run may take. Under the VM's emulated CPU a mouse update through Wine took 60 s
# on a quiet machine and up to 270 s on a busy one; a busier machine still must not end it.
run_timeout=900

# The headless run as cmd.exe starts it, from the copied folder, without emulation.
run() { (cd "$work" && env "$@" KIVU_UNATTENDED=1 timeout $run_timeout "$wine" "Kivu Updata.com" --headless 2>&1 | tr -d '\r'); }

MouseUpdateThroughWineHid() {
  stage
  bridge "$work/emulation/mouse.json" 1 || return 1
  local said status=0
  said=$(run) || status=$?
  echo "$said"
  [ $status -eq 0 ] || { echo "exit $status"; log_lines; return 1; }
  log_lines | grep -qx 'Mouse Kivu_FWUpdate....:Pass' || { log_lines; return 1; }
  # After its reset the device is looked for again and reported either way. Wine's HID bus learns
  # of a device made anew from udev's events, which this VM does not run: here the device is
  # reported as not back, which a user under real Windows or udev would not see.
  log_lines | grep -qx -e 'The device came back as M0108 (264); before the update it was M0107 (263)' \
    -e 'The device did not come back; before the update it was M0107 (263)' || { log_lines; return 1; }
  received_with_trailer mouse.bin emulation/mouse-received.bin
}

ReceiverUpdateInTwoStages() {
  stage
  cp "$work/emulation/receiver-UpdataSetting.xml" "$work/UpdataSetting.xml"
  bridge "$work/emulation/receiver.json" 1 || return 1
  local said status=0
  said=$(run KIVU_EMULATED_MCU=1) || status=$?
  echo "$said"
  [ $status -eq 0 ] || { echo "exit $status"; log_lines; return 1; }
  log_lines | grep -qx 'Dongle Kivu_FWUpdate....:Pass' || { log_lines; return 1; }
  log_lines | grep -qx 'Dongle MRW5160_FWUpdate....:Pass' || { log_lines; return 1; }
  received_with_trailer receiver.bin emulation/receiver-received.bin &&
    cmp "$work/receiver_mcu.bin" "$work/emulation/receiver-mcu-received.bin"
}

# The headless routes on the emulated bus, as the host's tests run them for the 64-bit build.
EmulatedMouseRoute() {
  stage
  local said status=0
  said=$(run KIVU_HID_EMULATION='emulation\mouse.json') || status=$?
  echo "$said"
  [ $status -eq 0 ] || { echo "exit $status"; log_lines; return 1; }
  received_with_trailer mouse.bin emulation/mouse-received.bin
}

EmulatedReceiverRoute() {
  stage
  cp "$work/emulation/receiver-UpdataSetting.xml" "$work/UpdataSetting.xml"
  local said status=0
  said=$(run KIVU_HID_EMULATION='emulation\receiver.json') || status=$?
  echo "$said"
  [ $status -eq 0 ] || { echo "exit $status"; log_lines; return 1; }
  log_lines | grep -qx 'Dongle MRW5160_FWUpdate....:Pass' || { log_lines; return 1; }
  cmp "$work/receiver_mcu.bin" "$work/emulation/receiver-mcu-received.bin"
}

# The bridge destroys the device in the middle of the transfer: a FAIL that says the device is
# gone, and no retrying of a device that is not there.
UnplugInTheMiddleOfTheTransfer() {
  stage
  write_unplug_scenario
  bridge "$work/emulation/unplug.json" 1 || return 1
  local said status=0
  said=$(run) || status=$?
  echo "$said"
  log_lines | tail -4
  [ $status -eq 1 ] || { echo "exit $status"; log_lines; return 1; }
  log_lines | grep -q '^The device is gone: ' || { log_lines; return 1; }
  # Wine may answer a request or two before it has seen the node go; not the thousand retries
  # of a device taken for merely failing.
  [ "$(log_lines | grep -c 'Failed,Times')" -lt 10 ] || { echo "retried a device that is gone"; return 1; }
}

# A passing and a failing session recorded through Wine's HID class path, each replayed on the
# host by Win32Kernel.ReplayOf* (tests/kernel/replay.sh).
RecordedThroughWineHid() {
  local recordings="$results/../kernel-recordings"
  rm -rf "$recordings" && mkdir -p "$recordings"
  headless() { (cd "$work" && KIVU_UNATTENDED=1 timeout $run_timeout "$wine" "Kivu Updata.com" --headless "$@" 2>&1 | tr -d '\r'); }
  record_session "$recordings" wine-pass mouse.json headless &&
    record_session "$recordings" wine-fail failing.json headless &&
    [ "$(cat "$recordings/wine-pass.exit") $(cat "$recordings/wine-fail.exit")" = "0 1" ]
}

started=$SECONDS
bash "$(dirname "$0")/wine_prefix.sh" "$WINEPREFIX" "$wine" "$arch" || { echo "kernel_guest: no Wine prefix"; exit 1; }
echo "kernel_guest: the Wine prefix was ready after $((SECONDS - started)) s"
wineserver_stop
while read -r name; do check "$name"; done <"$checks"
exit 0
