#!/usr/bin/env bash
# blhc on the log of the Debian package's build: every compiler and linker line carries the
# hardening flags that dpkg-buildflags gives (hardening=+all).
# Usage: check_blhc.sh BUILD_LOG
set -euo pipefail
report=$(blhc --all "$1" 2>&1) || {
    echo "blhc: lines without the hardening flags in $1:"$'\n'"$(head -n 20 <<<"$report")" >&2
    exit 1
}
# A log without compiler lines would pass unread.
grep -q -- '-fstack-protector-strong' "$1" || { echo "no compiler line in $1" >&2; exit 1; }
echo "blhc: every compiler and linker line is hardened"
