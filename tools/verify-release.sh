#!/usr/bin/env bash
# Checks a release by building it again: run in the release's source tarball, unpacked (no git and
# no clone needed; a clone of the release's commit does as well), it rebuilds every download of
# the release folder RELEASE_DIR with tools/release.sh, OpenXR loaders included, and compares each
# with that folder's SHA256SUMS. Prints a line per file, "same" or "different", and for each
# difference what diffoscope finds, when it is installed; exits 0 only when every file is the same.
#
# The source tarball is not rebuilt: this tree must hold its files, byte for byte, and nothing
# else but what a build writes. The Debian packages are built with the DEB_BUILD_OPTIONS that the
# release's .buildinfo records, as Debian's rebuilders do. Installs what is missing, as root or
# through sudo, as the release's build does; the Debian packages for arm64 and armhf are built in
# a Debian 12 root, which needs root too (tools/package-cross.sh).
# Usage: tools/verify-release.sh RELEASE_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

[ $# -eq 1 ] && [ -f "$1/SHA256SUMS" ] || {
    echo "usage: tools/verify-release.sh RELEASE_DIR (a folder with SHA256SUMS)" >&2
    exit 2
}
install_missing_packages dpkg-dev
release_dir=$(cd "$1" && pwd)
version=$(release_version)
source_tarball=$release_dir/xyloq-probe-$version.tar.gz
[ -f "$source_tarball" ] || {
    echo "$release_dir holds no xyloq-probe-$version.tar.gz: this tree is not its source" >&2
    exit 2
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# This tree, as the build takes it, against the source tarball.
mkdir "$scratch/released" "$scratch/here"
tar -xzf "$source_tarball" -C "$scratch/released"
source_files "$project_root" | (cd "$project_root" && tar --null --files-from=- -cf -) |
    tar -xf - -C "$scratch/here"
diff --recursive --no-dereference --brief "$scratch/released/xyloq-probe-$version" \
    "$scratch/here" >&2 || {
    echo "this tree is not the source of the release in $release_dir" >&2
    exit 1
}

recorded_build_options=$(sed -n 's/^ DEB_BUILD_OPTIONS="\(.*\)"$/\1/p' \
    "$release_dir/xyloq-probe_${version}_$(dpkg --print-architecture).buildinfo")
echo "Rebuilding the release of $version (a few minutes, more where the loaders are built anew)" >&2
DEB_BUILD_OPTIONS=$recorded_build_options \
    "$project_root/tools/release.sh" --source "$source_tarball" "$scratch/rebuilt" >/dev/null

# Each file that SHA256SUMS lists, then SHA256SUMS itself.
status=0
while read -r sum file; do
    file=${file#\*}
    if [ -f "$scratch/rebuilt/$file" ] &&
        [ "$(sha256sum <"$scratch/rebuilt/$file" | cut -d' ' -f1)" = "$sum" ]; then
        echo "same       $file"
    else
        echo "different  $file"
        status=1
        ! command -v diffoscope >/dev/null ||
            diffoscope --text - "$release_dir/$file" "$scratch/rebuilt/$file" </dev/null |
                head -n 200 || true
    fi
done <"$release_dir/SHA256SUMS"
if cmp -s "$release_dir/SHA256SUMS" "$scratch/rebuilt/SHA256SUMS"; then
    echo "same       SHA256SUMS"
else
    echo "different  SHA256SUMS"
    diff "$release_dir/SHA256SUMS" "$scratch/rebuilt/SHA256SUMS" || true
    status=1
fi
exit "$status"
