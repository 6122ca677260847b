# Sourced by the test scripts: the steps that scripts/test, scripts/test-windows and
# scripts/test-all put together, each recorded as a phase (scripts/phase.sh).
source "$(dirname "${BASH_SOURCE[0]}")/phase.sh"

# build_preset PRESET: configures and builds one Linux or Windows preset.
build_preset() {
  phase "configure $1" cmake --preset "$1" >/dev/null && phase "build $1" cmake --build --preset "$1" --parallel "$(nproc)"
}

# linux_suite PRESET [CTEST ARGS...]: runs a Linux build's tests, or those the arguments choose,
# KIVU_TEST_JOBS at a time (one per core unless set).
linux_suite() {
  local preset=$1 name=${SUITE_NAME:-suite $1}
  shift
  phase "$name" ctest --preset "$preset" --parallel "${KIVU_TEST_JOBS:-$(nproc)}" --output-on-failure "$@" \
    |& tee "$(suite_log "${name#suite }")"
}

# The Windows builds: the 64-bit one with the tests, the 32-bit one whose checks the kernel VM
# runs under 32-bit Wine, and the Linux build's uhid bridge that makes the VM's devices real.
windows_builds() {
  build_preset windows && build_preset windows-x86 || return 1
  if [ ! -x build/default/emulator/kivu-uhid-device ]; then
    cmake --preset default >/dev/null &&
      phase "build uhid bridge" cmake --build --preset default --parallel "$(nproc)" --target kivu_uhid_device
  fi
}

# The Wine setting of every Windows test, in a prefix of the build's own.
windows_environment() {
  export WINEPREFIX="$PWD/build/windows/wine-prefix"
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

# The test prefixes start afresh: the suite's, the window test's and the kernel checks' (see
# tests/windows/), which the kernel VM takes from this machine's cache when it has one.
windows_fresh_prefixes() {
  windows_environment
  local prefix
  for prefix in "$WINEPREFIX" "$WINEPREFIX-window" "$WINEPREFIX-kernel" "$WINEPREFIX-kernel-win32"; do
    [ -d "$prefix" ] && { WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$prefix"; }
  done
  return 0
}

# windows_suite [CTEST ARGS...]: the Windows build's tests under Wine, or those the arguments
# choose.
windows_suite() {
  local name=${SUITE_NAME:-suite windows}
  windows_environment
  mkdir -p "$WINEPREFIX"
  # One Wine server for the whole suite, started before the tests: each test's start then takes
  # a fraction of a second instead of seconds.
  /usr/lib/wine/wineserver -p
  # Makes the prefix when the build ran no program that did (its first start reports the 32-bit
  # parts that a 64-bit Wine lacks, harmlessly).
  /usr/lib/wine/wine64 cmd /c exit || true
  [ -d "$WINEPREFIX/drive_c" ] || { echo "test-windows: Wine made no prefix" >&2; return 1; }
  # Wine itself now and then fails a run that has nothing to do with the program (its HID driver
  # crashing at start, a busy prefix): a failed test runs once more, and the first failure's
  # output stays in the log for a reader.
  local status=0
  phase "$name" ctest --preset windows --parallel "$(nproc)" --output-on-failure --repeat until-pass:2 "$@" \
    |& tee "$(suite_log "${name#suite }")" || status=$?
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  return $status
}
