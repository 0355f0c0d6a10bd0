#!/usr/bin/env bash
# Builds the libFuzzer target and fuzzes the probe's run for the given number of seconds
# (default 600), starting from the committed seed corpus. New inputs go to build/fuzz/corpus.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds=${1:-600}
install_missing_packages clang libclang-rt-14-dev
build_preset fuzz
corpus="$project_root/build/fuzz/corpus"
mkdir -p "$corpus"
"$project_root/build/fuzz/probe_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
    "$corpus" "$project_root/fuzz/corpus"
