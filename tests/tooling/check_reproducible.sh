#!/usr/bin/env bash
# Two clones of the same commit, at different paths, write byte-identical releases: tools/release.sh
# runs in each, and the two folders must hold the same files with the same bytes. The Debian
# build's own tests, which change no byte and run in the release that the other checks read, are
# skipped here (nocheck).
# Usage: check_reproducible.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Each release is written beside its clone, out of the tree that the Debian build copies.
clones=("$scratch/first/xyloq-probe" "$scratch/second/a/longer/path/elsewhere")
for clone in "${clones[@]}"; do
    git clone --quiet "$source_dir" "$clone"
    DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }nocheck" \
        "$clone/tools/release.sh" "$clone.release" >/dev/null
done
first=${clones[0]}.release
second=${clones[1]}.release
(cd "$first" && sha256sum -- *)
# diff names each file that one folder lacks, and each that differs.
if ! differences=$(diff --recursive --brief "$first" "$second"); then
    echo "${differences//$scratch\//}" >&2
    exit 1
fi
echo "the two releases are the same, file for file"
