#!/usr/bin/env bash
# The records of the release in RELEASE_DIR read as a rebuilder reads them (check_build_records.py),
# against the packages that each build used, as the Debian 12 root that built the release shows
# them (packages_used.sh, run there), and the DEB_BUILD_OPTIONS that the release was built with
# (OPTIONS). Needs root.
# Usage: check_build_records.sh RELEASE_DIR PROJECT_ROOT OPTIONS
set -euo pipefail
release=$(cd "$1" && pwd)
source "$2/tools/common.sh"
used=$(mktemp)
trap 'rm -f "$used"' EXIT
root=$("$project_root/tools/release-root.sh" --root-only "" | tail -n 1)
run_in_root --throwaway "$root" /bin/sh "$source_in_root/tests/tooling/packages_used.sh" >"$used"
/usr/bin/python3 "$(dirname "$0")/check_build_records.py" "$release" "$used" "$3"
