#!/usr/bin/env bash
# The package's own tests (debian/tests), run by autopkgtest as Debian's CI runs them, on this
# machine (the null testbed): it installs the built package of this machine's architecture and the
# tests' dependencies with apt, unpacks the source package and runs each test against the
# installed probe.
# Usage: check_autopkgtest.sh PACKAGE_DIR [AUTOPKGTEST_OPTION...] (--skip-test=NAME, --test-name=NAME)
set -euo pipefail
source_package=$(echo "$1"/xyloq-probe_*.dsc)
package=$(echo "$1"/xyloq-probe_*_"$(dpkg --print-architecture)".deb)
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
autopkgtest --no-built-binaries --output-dir="$scratch/out" "$@" "$source_package" "$package" \
    -- null >"$scratch/log" 2>&1 || status=$?
# The summary: one line per test and its verdict.
cat "$scratch/out/summary" 2>/dev/null || true
[ "$status" -eq 0 ] || { cat "$scratch/log" >&2; exit 1; }
