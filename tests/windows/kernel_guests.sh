#!/usr/bin/env bash
# Inside the VM that tests/windows/kernel_vm.sh boots: the kernel checks of one or two Windows
# builds, in turn (their devices would meet on the one kernel otherwise). A build whose Wine
# prefix is not made yet has it made from the start, beside the first build's checks: making the
# 32-bit prefix under the emulated CPU takes minutes that the VM's second CPU otherwise idles.
# Each build's RESULTS also gets the verdict "BootAndRunTheChecks": PASS when its checks ran.
# Usage (inside the guest): kernel_guests.sh BRIDGE (STAGE PREFIX RESULTS CHECKS WINE ARCH)...
set -uo pipefail
here=$(dirname "$0")
bridge=$1
shift

declare -a making=()
for ((part = 0; $# > part * 6; part++)); do
  args=("${@:part * 6 + 1:6}")
  prefix=${args[1]} results=${args[2]} wine=${args[4]} arch=${args[5]}
  mkdir -p "$results"
  making[part]=
  if [ $part -gt 0 ]; then
    bash "$here/wine_prefix.sh" "$prefix" "$wine" "$arch" >"$results/prefix.log" 2>&1 &
    making[part]=$!
  fi
done

status=0
for ((part = 0; $# > part * 6; part++)); do
  args=("${@:part * 6 + 1:6}")
  stage=${args[0]} prefix=${args[1]} results=${args[2]} checks=${args[3]} wine=${args[4]} arch=${args[5]}
  if [ -n "${making[part]}" ]; then
    started=$SECONDS
    wait "${making[part]}"
    echo "kernel_guests: the $arch prefix, made beside the checks before it, took $((SECONDS - started)) s more"
    cat "$results/prefix.log"
  fi
  said=$(bash "$here/kernel_guest.sh" "$stage" "$prefix" "$bridge" "$results" "$checks" "$wine" "$arch" 2>&1)
  code=$?
  echo "$said"
  if [ $code -eq 0 ]; then verdict=PASS; else verdict=FAIL; status=1; fi
  printf '%s\n%s\n' "$verdict" "$said" >"$results/BootAndRunTheChecks"
done
exit $status
