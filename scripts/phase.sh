# Sourced by the test scripts. When KIVU_CI_DIR names a folder (as .ci/run does), each phase's
# wall time goes to its "phases" file and each suite's CTest output beside it, for the run's
# closing report (scripts/ci_report.py).

# phase NAME COMMAND...: runs COMMAND and records how long it took and how it ended.
phase() {
  local name=$1 start=$SECONDS code=0
  shift
  "$@" || code=$?
  if [ -n "${KIVU_CI_DIR:-}" ]; then echo "$name $((SECONDS - start)) $code" >>"$KIVU_CI_DIR/phases"; fi
  return "$code"
}

# suite_log PRESET: where that suite's CTest output is kept (nowhere outside CI).
suite_log() {
  if [ -n "${KIVU_CI_DIR:-}" ]; then echo "$KIVU_CI_DIR/ctest-$1.log"; else echo /dev/null; fi
}
