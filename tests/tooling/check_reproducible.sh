#!/usr/bin/env bash
# Two clones of the same commit, at different paths, build byte-identical packages.
# Usage: check_reproducible.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

clones=("$scratch/first/xyloq-probe" "$scratch/second/a/longer/path/elsewhere")
for clone in "${clones[@]}"; do
    git clone --quiet "$source_dir" "$clone"
    "$clone/tools/package.sh" "$clone/out" >/dev/null
done
first=$(echo "${clones[0]}"/out/*.deb)
second=$(echo "${clones[1]}"/out/*.deb)
sha256sum "$first" "$second" | sed "s|$scratch/||"
cmp "$first" "$second"
