#!/usr/bin/env bash
# Builds the probe for 64-bit Windows and writes xyloq-probe-<version>-win64.zip into OUTPUT_DIR
# (default: the current folder), printing its path on the last line. The zip holds one folder:
# xyloq-probe.exe, the OpenXR loader it imports (openxr_loader.dll, built from Debian's source
# package by tools/build-loader.sh), the licences, and a README.txt for Windows users.
#
# Reproducible: two clones, wherever they lie, give the same bytes. The PE files carry no time
# stamp and no build path; the zip's times come from debian/changelog, its modes are fixed and its
# entries sorted. xyloq-probe-<version>-win64.buildinfo, beside it, records what built it.
# Usage: tools/package-windows.sh [OUTPUT_DIR]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages zip dpkg-dev mingw-w64-common
loader=$("$project_root/tools/build-loader.sh" windows | tail -n 1)
build_preset windows

mkdir -p "${1:-.}"
output_dir=$(cd "${1:-.}" && pwd)
version=$(release_version)
name="xyloq-probe-$version-win64"
zip_path="$output_dir/$name.zip"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
folder="$scratch/$name"
mkdir "$folder"
build=$project_root/build/windows
cp "$build/xyloq-probe.exe" "$build/openxr_loader.dll" "$folder/"
# Windows line ends.
add_loader_download_texts "$folder" "$loader" "$project_root/packaging/windows/README.txt" \
    README.txt -e 's/$/\r/'
# Both programs link MinGW-w64's runtime, winpthread among it, whose licences ask for their notices
# to go with the programs: as Debian's mingw-w64 gives them.
cp /usr/share/doc/mingw-w64-common/copyright "$folder/LICENSE-mingw-w64.txt"

timestamp=$(release_timestamp)
chmod 755 "$folder"
chmod 644 "$folder"/*
touch -h -d "@$timestamp" "$folder" "$folder"/*
rm -f "$zip_path"
# -X: no owner or extra time fields. Times in UTC, as zip stores local times.
(cd "$scratch" && find "$name" -print | LC_ALL=C sort |
    TZ=UTC zip -q -X -@ "$zip_path")
write_build_record "$zip_path" "$loader" win64 g++-mingw-w64-x86-64-posix mingw-w64-common \
    "${build_packages[@]}" zip
echo "$zip_path"
