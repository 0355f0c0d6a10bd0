#!/usr/bin/env bash
# Builds the release preset and runs the benchmark: wall time against the floor and
# openxr_runtime_list, instruction counts, and the probe's own heap allocations.
# Usage: tools/bench.sh [ROUNDS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages python3 valgrind libopenxr-utils
build_preset release
python3 "$project_root/bench/probe_bench.py" "$project_root/build/release" "${1:-300}"
