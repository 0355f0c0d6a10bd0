#!/usr/bin/env bash
# Builds every download of a release but its signature into the empty folder OUTPUT_DIR, where it
# runs: in the Debian 12 root, to which tools/release.sh hands the build (tools/release-root.sh),
# so that the release is built with Debian's packages at the versions that its records name,
# whatever the machine. What it writes is what tools/release.sh lists; it needs every package it
# runs installed, as the root holds them.
#   --source TARBALL  the release's source tarball, which goes into the folder as it is; else
#                     `git archive` of the clone's commit
# Usage: tools/build-release.sh [--source TARBALL] OUTPUT_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

given_source=
if [ "${1:-}" = --source ]; then
    given_source=$2
    shift 2
fi
tools=$project_root/tools
output_dir=$(cd "$1" && pwd)
version=$(release_version)
# The architectures of the Debian packages, the build machine's first.
debian_architectures=(amd64 arm64 armhf)

# The Debian packages first: tools/package.sh copies the tree, in which the folder may lie. The
# amd64 build's log stays in the build folder, for tools/release.sh to hand on.
XYLOQ_BUILD_LOG=$project_root/build/package-build.log "$tools/package.sh" "$output_dir" >/dev/null
for arch in "${debian_architectures[@]:1}"; do
    "$tools/package.sh" --arch "$arch" "$output_dir" >/dev/null
done
"$tools/package-windows.sh" "$output_dir" >/dev/null
"$tools/package-linux.sh" "$output_dir" >/dev/null
"$tools/package-linux.sh" --arch arm64 "$output_dir" >/dev/null
source_tarball=xyloq-probe-$version.tar.gz
if [ -n "$given_source" ]; then
    cp "$given_source" "$output_dir/$source_tarball"
else
    git -c safe.directory="$project_root" -C "$project_root" archive --format=tar \
        --prefix="xyloq-probe-$version/" HEAD |
        gzip -n -9 >"$output_dir/$source_tarball"
fi

# The bill of materials: each download, and in the two that carry the OpenXR loader, the probe,
# the loader and the jsoncpp linked into the loader, with the SHA-256 of each file as shipped.
# The commit is the one that git archive wrote into the source tarball's first header, a pax
# global header whose record reads "52 comment=<commit>".
commit=$({ gzip -dc "$output_dir/$source_tarball" 2>/dev/null || true; } | head -c 1024 |
    tail -c 512 | tr -d '\0' | sed -n 's/^52 comment=\([0-9a-f]\{40\}\)$/\1/p')
[ -n "$commit" ] || { echo "$source_tarball names no commit" >&2; exit 1; }
holder="The XYLOQ compatibility probe authors"
windows=xyloq-probe-$version-win64
linux=xyloq-probe-$version-linux-x86_64
linux_arm=xyloq-probe-$version-linux-aarch64

# The upstream (2) or Debian (3) version of a component, as tools/build-loader.sh recorded it.
# Usage: component TARGET SOURCE_PACKAGE FIELD
component() {
    awk -v p="$2" -v f="$3" '$1 == p { print $f }' "$project_root/build/$1-loader/install/versions"
}
# The SHA-256 of a file in the folder, or of a file in one of its archives.
# Usage: file_hash FILE [MEMBER]
file_hash() {
    local file=$output_dir/$1
    case ${2:-} in
    '') cat "$file" ;;
    *) if [[ $file == *.zip ]]; then unzip -p "$file" "$2"; else tar -xzOf "$file" "$2"; fi ;;
    esac | sha256sum | cut -d' ' -f1
}
# A package with no file name of its own is inside files that the document names.
# Usage: package ID NAME VERSION FILE_NAME SHA256 LICENCE COPYRIGHT COMMENT
package() {
    printf '\nPackageName: %s\nSPDXID: SPDXRef-%s\nPackageVersion: %s\n' "$2" "$1" "$3"
    [ -z "$4" ] || printf 'PackageFileName: %s\nPackageChecksum: SHA256: %s\n' "$4" "$5"
    printf 'PackageDownloadLocation: NOASSERTION\nFilesAnalyzed: false\n'
    printf 'PackageLicenseConcluded: %s\nPackageLicenseDeclared: %s\n' "$6" "$6"
    printf 'PackageCopyrightText: %s\nPackageComment: %s\n' "$7" "$8"
}
# Usage: download ID FILE LICENCE COMMENT
download() {
    [ -f "$output_dir/$2" ] || { echo "no download $2 in $output_dir" >&2; return 1; }
    package "$1" "$2" "$version" "$2" "$(file_hash "$2")" "$3" "$holder" "$4"
    printf 'Relationship: SPDXRef-DOCUMENT DESCRIBES SPDXRef-%s\n' "$1"
}
# The Debian package that holds the file.
package_of() { dpkg -S "$(realpath "$1")" | cut -d: -f1; }
# Its source package and version.
debian_source_of() { dpkg-query -W -f='${source:Package} ${source:Version}' "$(package_of "$1")"; }

# The runtime libraries that the compiler of a target links into the probe and the loader:
# libstdc++ and libgcc, and on Windows winpthread.
# Usage: runtime_libraries ID TARGET
runtime_libraries() {
    local id=$1 compiler libstdcxx built_from winpthread
    case $2 in
    linux) compiler=g++ ;;
    linux-arm64) compiler=aarch64-linux-gnu-g++ ;;
    windows) compiler=x86_64-w64-mingw32-g++-posix ;;
    esac
    libstdcxx=$($compiler -print-file-name=libstdc++.a)
    built_from=$(debian_source_of "$libstdcxx")
    # A cross compiler's GCC is built from Debian's GCC source, which its package names.
    [ "$2" = linux ] || built_from+=", built from $(dpkg-query -W -f='${Built-Using}' \
        "$(package_of "$libstdcxx")")"
    package "$id-gcc-runtime" "GCC runtime libraries (libstdc++, libgcc)" \
        "$($compiler -dumpfullversion)" "" "" "GPL-3.0-or-later WITH GCC-exception-3.1" \
        NOASSERTION "linked into the probe and the OpenXR loader, from Debian's source package \
$built_from"
    printf 'Relationship: SPDXRef-%s STATIC_LINK SPDXRef-%s\n' "$id-probe" "$id-gcc-runtime" \
        "$id-openxr-loader" "$id-gcc-runtime"
    [ "$2" = windows ] || return 0
    winpthread=$(debian_source_of "$($compiler -print-file-name=libwinpthread.a)")
    package "$id-winpthread" winpthread "$(cut -d' ' -f2 <<<"${winpthread%-*}")" "" "" \
        "MIT AND BSD-3-Clause" NOASSERTION \
        "linked into the probe and the OpenXR loader, from Debian's source package $winpthread"
    printf 'Relationship: SPDXRef-%s STATIC_LINK SPDXRef-%s\n' "$id-probe" "$id-winpthread" \
        "$id-openxr-loader" "$id-winpthread"
}
# What a download with the loader carries: the probe, the loader, jsoncpp inside the loader, and
# the compiler's runtime libraries inside both.
# Usage: bundled ID ARCHIVE TARGET PROBE LOADER
bundled() {
    local id=$1 archive=$2 target=$3 folder probe loader loader_hash
    folder=${archive%.zip}
    folder=${folder%.tar.gz}
    probe=$folder/$4
    loader=$folder/$5
    loader_hash=$(file_hash "$archive" "$loader")
    package "$id-probe" xyloq-probe "$version" "$probe" "$(file_hash "$archive" "$probe")" \
        Apache-2.0 "$holder" "the probe, built from this release's source"
    package "$id-openxr-loader" "OpenXR loader" "$(component "$target" openxr-sdk-source 2)" \
        "$loader" "$loader_hash" Apache-2.0 NOASSERTION \
        "built from the original tarball of Debian's source package openxr-sdk-source $(
            component "$target" openxr-sdk-source 3)"
    package "$id-jsoncpp" jsoncpp "$(component "$target" libjsoncpp 2)" "$loader" "$loader_hash" \
        MIT NOASSERTION "linked into the OpenXR loader, built from the original tarball of \
Debian's source package libjsoncpp $(component "$target" libjsoncpp 3); in the public domain where \
that is recognised, under the MIT licence elsewhere"
    printf 'Relationship: SPDXRef-%s CONTAINS SPDXRef-%s\n' "$id" "$id-probe" "$id" \
        "$id-openxr-loader"
    printf 'Relationship: SPDXRef-%s DYNAMIC_LINK SPDXRef-%s\n' "$id-probe" "$id-openxr-loader"
    printf 'Relationship: SPDXRef-%s STATIC_LINK SPDXRef-%s\n' "$id-openxr-loader" "$id-jsoncpp"
    runtime_libraries "$id" "$target"
}

{
    printf 'SPDXVersion: SPDX-2.3\nDataLicense: CC0-1.0\nSPDXID: SPDXRef-DOCUMENT\n'
    printf 'DocumentName: xyloq-probe-%s\n' "$version"
    printf 'DocumentNamespace: https://xyloq-probe.invalid/spdx/xyloq-probe-%s-%s\n' \
        "$version" "$commit"
    printf 'Creator: Organization: %s\nCreator: Tool: tools/release.sh\n' "$holder"
    printf 'Created: %s\n' "$(date -u -d "@$(release_timestamp)" +%Y-%m-%dT%H:%M:%SZ)"
    download source "$source_tarball" Apache-2.0 "the source, commit $commit"
    download debian-source "xyloq-probe_$version.dsc" Apache-2.0 \
        "the Debian source package's description"
    download debian-source-tarball "xyloq-probe_$version.tar.xz" Apache-2.0 \
        "the Debian source package's tarball"
    for arch in "${debian_architectures[@]}"; do
        download "debian-package-$arch" "xyloq-probe_${version}_$arch.deb" Apache-2.0 \
            "the Debian package for $arch, which uses the system's OpenXR loader"
        download "debian-debug-symbols-$arch" "xyloq-probe-dbgsym_${version}_$arch.deb" \
            Apache-2.0 "the debug symbols of the Debian package for $arch"
        download "debian-buildinfo-$arch" "xyloq-probe_${version}_$arch.buildinfo" NOASSERTION \
            "the record of the Debian build for $arch"
        download "debian-changes-$arch" "xyloq-probe_${version}_$arch.changes" NOASSERTION \
            "the upload's description of the Debian packages for $arch"
    done
    download windows "$windows.zip" \
        "Apache-2.0 AND MIT AND BSD-3-Clause AND GPL-3.0-or-later WITH GCC-exception-3.1" \
        "the probe for 64-bit Windows, with the OpenXR loader"
    bundled windows "$windows.zip" windows xyloq-probe.exe openxr_loader.dll
    download windows-buildinfo "$windows.buildinfo" NOASSERTION \
        "the record of the build of the Windows zip, in the .buildinfo format"
    download linux "$linux.tar.gz" \
        "Apache-2.0 AND MIT AND GPL-3.0-or-later WITH GCC-exception-3.1" \
        "the probe for Linux on x86_64, with the OpenXR loader"
    bundled linux "$linux.tar.gz" linux xyloq-probe libopenxr_loader.so.1
    download linux-buildinfo "$linux.buildinfo" NOASSERTION \
        "the record of the build of the portable tarball for x86_64, in the .buildinfo format"
    download linux-aarch64 "$linux_arm.tar.gz" \
        "Apache-2.0 AND MIT AND GPL-3.0-or-later WITH GCC-exception-3.1" \
        "the probe for Linux on 64-bit ARM (aarch64), with the OpenXR loader"
    bundled linux-aarch64 "$linux_arm.tar.gz" linux-arm64 xyloq-probe libopenxr_loader.so.1
    download linux-aarch64-buildinfo "$linux_arm.buildinfo" NOASSERTION \
        "the record of the build of the portable tarball for aarch64, in the .buildinfo format"
} >"$output_dir/xyloq-probe-$version.spdx"

sums=$(cd "$output_dir" && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort |
    xargs sha256sum)
echo "$sums" >"$output_dir/SHA256SUMS"
