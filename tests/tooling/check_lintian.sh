#!/usr/bin/env bash
# Debian's own checks on the upload, source and binary packages alike: no error and no warning.
# ARCH, the upload's architecture, is the build machine's unless given.
# Usage: check_lintian.sh PACKAGE_DIR [ARCH]
set -euo pipefail
changes=$(echo "$1"/xyloq-probe_*_"${2:-$(dpkg --print-architecture)}".changes)
# Its own complaints (running as root, as CI does) stay in the report: only its status counts.
report=$(lintian --fail-on error,warning "$changes" 2>&1) || {
    echo "lintian failed on $(basename "$changes"):"$'\n'"$report" >&2
    exit 1
}
echo "lintian: no error, no warning${report:+$'\n'$report}"
