#!/usr/bin/env bash
# Builds the portable Linux download and writes xyloq-probe-<version>-linux-x86_64.tar.gz into
# OUTPUT_DIR (default: the current folder), printing its path on the last line. The tarball holds
# one folder: xyloq-probe, the OpenXR loader beside it (libopenxr_loader.so.1, built from Debian's
# source package by tools/build-loader.sh), the manual page, the licences and a README, for
# distributions that have no package of the probe and perhaps no OpenXR loader.
#
# The executable finds the loader in its own folder (RUNPATH $ORIGIN); both carry libstdc++ and
# libgcc and need nothing of the system but glibc. Reproducible: two clones, wherever they lie,
# give the same bytes. The binaries carry no build path; the tarball's entries are sorted, owned
# by root, timed from debian/changelog, and gzip stores no name or time.
# Usage: tools/package-linux.sh [OUTPUT_DIR]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages dpkg-dev
loader=$("$project_root/tools/build-loader.sh" linux | tail -n 1)
build_preset portable xyloq-probe

mkdir -p "${1:-.}"
output_dir=$(cd "${1:-.}" && pwd)
version=$(release_version)
name="xyloq-probe-$version-linux-x86_64"
tarball="$output_dir/$name.tar.gz"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
folder="$scratch/$name"
mkdir "$folder"
build=$project_root/build/portable
cp "$build/xyloq-probe" "$build/libopenxr_loader.so.1" "$project_root/docs/xyloq-probe.1" \
    "$folder/"
add_loader_download_texts "$folder" "$loader" "$project_root/packaging/linux/README" README

chmod 755 "$folder" "$folder/xyloq-probe"
chmod 644 "$folder/libopenxr_loader.so.1" "$folder/xyloq-probe.1" "$folder"/LICENSE* \
    "$folder/README"
(cd "$scratch" && tar --sort=name --owner=0 --group=0 --numeric-owner --format=gnu \
    --mtime="@$(release_timestamp)" -cf - "$name") | gzip -n -9 >"$tarball"
echo "$tarball"
