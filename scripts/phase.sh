# Sourced by the test scripts. When KIVU_CI_DIR names a folder (as .ci/run does), each phase's
# wall time goes to its "phases" file and each suite's CTest output beside it, for the run's
# closing report (scripts/ci_report.py). Phases may run side by side (scripts/test-all): each
# line also says when the phase began, counted from KIVU_CI_START.

# phase NAME COMMAND...: runs COMMAND and records how long it took and how it ended.
phase() {
  local name=$1 start code=0
  shift
  start=$(date +%s)
  "$@" || code=$?
  if [ -n "${KIVU_CI_DIR:-}" ]; then
    local now
    now=$(date +%s)
    printf '%s\t%s\t%s\t%s\n' "$name" $((now - start)) "$code" $((start - ${KIVU_CI_START:-$start})) >>"$KIVU_CI_DIR/phases"
  fi
  return "$code"
}

# suite_log NAME: where that suite's CTest output is kept (nowhere outside CI).
suite_log() {
  if [ -n "${KIVU_CI_DIR:-}" ]; then echo "$KIVU_CI_DIR/ctest-$1.log"; else echo /dev/null; fi
}
