#!/usr/bin/env bash
# piuparts on the Debian package of the release in RELEASE_DIR: in a minimal Debian 12 root of its
# own, it installs the package with its dependencies, removes it and purges it, and finds nothing
# left behind and nothing broken.
# Usage: check_piuparts.sh RELEASE_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/common.sh"
package=$(echo "$1"/xyloq-probe_*_amd64.deb)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
piuparts --mirror "$(debian_mirror) main" --distribution bookworm "$package" >"$log" 2>&1 || {
    tail -n 40 "$log" >&2
    echo "piuparts failed on $(basename "$package")" >&2
    exit 1
}
grep -m 1 'PASS:' "$log"
