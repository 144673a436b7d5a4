#!/bin/sh
# One short fuzzing run as a test: the target starts from its seeds in a corpus directory made
# afresh, so every run starts from the same inputs and takes about the same time; what it adds
# is dropped by the next run. A broken property ends the target with a non-zero status.
#   run_fuzzer.sh TARGET FRESH_CORPUS_DIR SEED_DIR SECONDS ARTIFACT_PREFIX
set -eu
target=$1 fresh=$2 seeds=$3 seconds=$4 artifacts=$5
rm -rf "$fresh"
mkdir -p "$fresh"
exec "$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$fresh" "$seeds"
