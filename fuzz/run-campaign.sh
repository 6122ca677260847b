#!/usr/bin/env bash
# A longer fuzzing campaign: builds the libFuzzer targets with clang and runs each one for
# SECONDS seconds (default 600), growing a working corpus under build/fuzz/ beside the seed
# corpus, which it only reads.
# Usage: fuzz/run-campaign.sh [SECONDS] [TARGET...]
#        fuzz/run-campaign.sh reduce [TARGET...]   rewrites the committed seed corpus as the
#        smallest set of short inputs (at most 512 bytes) that covers every edge the seeds and
#        the working corpus reach, so that the repository keeps a set a reviewer can read.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-600}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(scanner parse read_file descriptor ini)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel "$(nproc)"

if [ "$mode" = reduce ]; then
  for target in "${targets[@]}"; do
    reduced="build/fuzz/reduced-$target"
    rm -rf "$reduced" && mkdir -p "$reduced" "build/fuzz/corpus-$target"
    "build/fuzz/fuzz/fuzz_$target" -merge=1 -max_len=512 -use_cmp=0 -use_value_profile=0 -use_counters=0 \
      "$reduced" "fuzz/corpus/$target" "build/fuzz/corpus-$target"
    rm -rf "fuzz/corpus/$target" && mv "$reduced" "fuzz/corpus/$target"
  done
  exit 0
fi
seconds="$mode"
for target in "${targets[@]}"; do
  work="build/fuzz/corpus-$target"
  mkdir -p "$work" "build/fuzz/artifacts-$target"
  echo "== $target for ${seconds}s"
  "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="build/fuzz/artifacts-$target/" "$work" "fuzz/corpus/$target"
done
