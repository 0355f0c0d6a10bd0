#!/usr/bin/env bash
# Builds the portable Linux download and writes xyloq-probe-<version>-linux-<machine>.tar.gz into
# OUTPUT_DIR (default: the current folder), printing its path on the last line. The tarball holds
# one folder: xyloq-probe, the OpenXR loader beside it (libopenxr_loader.so.1, built from Debian's
# source package by tools/build-loader.sh), the manual page, the licences and a README, for
# distributions that have no package of the probe and perhaps no OpenXR loader.
#
# The executable finds the loader in its own folder (RUNPATH $ORIGIN); both carry libstdc++ and
# libgcc and need nothing of the system but glibc. Reproducible: two clones, wherever they lie,
# give the same bytes. The binaries carry no build path; the tarball's entries are sorted, owned
# by root, timed from debian/changelog, and gzip stores no name or time.
# xyloq-probe-<version>-linux-<machine>.buildinfo, beside it, records what built it.
#   --arch arm64  for Linux on 64-bit ARM (aarch64), cross-compiled; the default is x86_64
# Usage: tools/package-linux.sh [--arch arm64] [OUTPUT_DIR]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

machine=x86_64 loader_target=linux preset=portable architecture=amd64 compiler=g++
if [ "${1:-}" = --arch ]; then
    [ "$2" = arm64 ] || { echo "tools/package-linux.sh: no portable build for $2" >&2; exit 2; }
    machine=aarch64 loader_target=linux-arm64 preset=portable-arm64 architecture=arm64
    compiler=g++-aarch64-linux-gnu
    shift 2
fi

install_missing_packages dpkg-dev
loader=$("$project_root/tools/build-loader.sh" "$loader_target" | tail -n 1)
build_preset "$preset" xyloq-probe

mkdir -p "${1:-.}"
output_dir=$(cd "${1:-.}" && pwd)
version=$(release_version)
name="xyloq-probe-$version-linux-$machine"
tarball="$output_dir/$name.tar.gz"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
folder="$scratch/$name"
mkdir "$folder"
build=$project_root/build/$preset
cp "$build/xyloq-probe" "$build/libopenxr_loader.so.1" "$project_root/docs/xyloq-probe.1" \
    "$folder/"
floor=$(glibc_floor "$build/xyloq-probe" "$build/libopenxr_loader.so.1")
add_loader_download_texts "$folder" "$loader" "$project_root/packaging/linux/README" README \
    -e "s/@MACHINE@/$machine/g" -e "s/@GLIBC@/$floor/"

chmod 755 "$folder" "$folder/xyloq-probe"
chmod 644 "$folder/libopenxr_loader.so.1" "$folder/xyloq-probe.1" "$folder"/LICENSE* \
    "$folder/README"
(cd "$scratch" && tar --sort=name --owner=0 --group=0 --numeric-owner --format=gnu \
    --mtime="@$(release_timestamp)" -cf - "$name") | gzip -n -9 >"$tarball"
write_build_record "$tarball" "$loader" "$architecture" "$compiler" libx11-dev \
    "${build_packages[@]}"
echo "$tarball"
