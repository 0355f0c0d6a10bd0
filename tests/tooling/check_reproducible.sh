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
# The package and its debug symbols.
for package in xyloq-probe xyloq-probe-dbgsym; do
    first=$(echo "${clones[0]}"/out/${package}_*.deb)
    second=$(echo "${clones[1]}"/out/${package}_*.deb)
    sha256sum "$first" "$second" | sed "s|$scratch/||"
    cmp "$first" "$second"
done
