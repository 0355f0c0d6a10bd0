#!/usr/bin/env bash
# Two clones of the same commit, at different paths, build byte-identical packages: the packaging
# script runs in each, and every file that matches one of the patterns is compared.
# Usage: check_reproducible.sh SOURCE_DIR PACKAGING_SCRIPT PATTERN...
#   check_reproducible.sh . tools/package.sh 'xyloq-probe_*.deb' 'xyloq-probe-dbgsym_*.deb'
set -euo pipefail
source_dir=$1 script=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

clones=("$scratch/first/xyloq-probe" "$scratch/second/a/longer/path/elsewhere")
for clone in "${clones[@]}"; do
    git clone --quiet "$source_dir" "$clone"
    "$clone/$script" "$clone/out" >/dev/null
done
for pattern in "$@"; do
    first=$(echo "${clones[0]}"/out/$pattern)
    second=$(echo "${clones[1]}"/out/$pattern)
    sha256sum "$first" "$second" | sed "s|$scratch/||"
    cmp "$first" "$second"
done
