#!/usr/bin/env bash
# Debian's own checks on the package: no error and no warning.
# Usage: check_lintian.sh PACKAGE_DIR
set -euo pipefail
package=$(echo "$1"/xyloq-probe_*.deb)
# Its own complaints (running as root, as CI does) stay in the report: only its status counts.
report=$(lintian --fail-on error,warning "$package" 2>&1) || {
    echo "lintian failed on $(basename "$package"):"$'\n'"$report" >&2
    exit 1
}
echo "lintian: no error, no warning${report:+$'\n'$report}"
