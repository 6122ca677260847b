#!/usr/bin/env bash
# One kernel check's verdict, as the guest wrote it: passes on "PASS", else shows what it saw.
# Usage: verdict.sh RESULT_FILE
set -euo pipefail
[ -f "$1" ] || { echo "no verdict: the guest did not run this check (see kernel-vm/console.log)"; exit 1; }
[ "$(head -1 "$1")" = "PASS" ] && exit 0
cat "$1"
exit 1
