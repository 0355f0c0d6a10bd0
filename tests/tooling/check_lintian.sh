#!/usr/bin/env bash
# Debian's own checks on the package: no error and no warning.
# Usage: check_lintian.sh PACKAGE_DIR
set -euo pipefail
package=$(echo "$1"/xyloq-probe_*.deb)
# Lintian warns on standard error when it runs as root, as CI does; that is no finding.
report=$(lintian --fail-on error,warning "$package" 2>/dev/null) || {
    echo "lintian failed on $(basename "$package"):"$'\n'"$report" >&2
    exit 1
}
echo "lintian: no error, no warning${report:+$'\n'$report}"
