#!/usr/bin/env bash
# The release folder that tools/release.sh wrote: one version, debian/changelog's, names every
# file and agrees with the CMake project, the Debian packages and the READMEs of the archives;
# the folder holds those files and no other; SHA256SUMS verifies them all (its signature aside,
# which check_signature.sh checks); and the SPDX document's
# checksums, of the downloads and of the files bundled in them, match the files.
# Usage: check_release.sh RELEASE_DIR SOURCE_DIR
set -euo pipefail
release=$(cd "$1" && pwd)
source_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
version=${version#*:}
version=${version%-*}
# The build machine's, then those cross-built for ARM.
architectures=(amd64 arm64 armhf)
echo "release $version, in $(basename "$release")"
grep -q "^project(xyloq_probe VERSION $version " "$source_dir/CMakeLists.txt" ||
    fail "CMakeLists.txt's project version is not $version"

files=$(cd "$release" && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)
expected=$({
    cat <<EOF_FILES
SHA256SUMS
SHA256SUMS.asc
xyloq-probe-$version.tar.gz
xyloq-probe-$version.spdx
xyloq-probe-$version-win64.zip
xyloq-probe-$version-win64.buildinfo
xyloq-probe-$version-linux-x86_64.tar.gz
xyloq-probe-$version-linux-x86_64.buildinfo
xyloq-probe-$version-linux-aarch64.tar.gz
xyloq-probe-$version-linux-aarch64.buildinfo
xyloq-probe_$version.dsc
xyloq-probe_$version.tar.xz
EOF_FILES
    for arch in "${architectures[@]}"; do
        printf '%s\n' "xyloq-probe_${version}_$arch.deb" "xyloq-probe-dbgsym_${version}_$arch.deb" \
            "xyloq-probe_${version}_$arch.buildinfo" "xyloq-probe_${version}_$arch.changes"
    done
} | LC_ALL=C sort)
[ "$files" = "$expected" ] || fail "the folder holds:"$'\n'"$files"$'\n'"not:"$'\n'"$expected"
cd "$release"

# What each file says of its version and architecture; each .changes file's checksums hold for
# the files it lists, the source package shared by all of them.
for arch in "${architectures[@]}"; do
    deb=xyloq-probe_${version}_$arch.deb
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb's version is not $version"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb is not for $arch"
    sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ \([0-9a-f]\{64\}\) [0-9]* \(.*\)$/\1  \2/p' \
        "xyloq-probe_${version}_$arch.changes" | sha256sum --check --strict --quiet ||
        fail "xyloq-probe_${version}_$arch.changes lists other files than the release's"
done
outside=$(tar -tzf "xyloq-probe-$version.tar.gz" | grep -cv "^xyloq-probe-$version/" || true)
[ "$outside" -eq 0 ] || fail "the source tarball has $outside files outside xyloq-probe-$version/"
windows=xyloq-probe-$version-win64
unzip -p "$windows.zip" "$windows/README.txt" | sed -n 1p |
    grep -q "^XYLOQ compatibility probe $version for 64-bit Windows"$'\r'"\$" ||
    fail "$windows.zip's README.txt does not start with the version $version"
linux=xyloq-probe-$version-linux-x86_64
linux_arm=xyloq-probe-$version-linux-aarch64
for machine in x86_64 aarch64; do
    tarball=xyloq-probe-$version-linux-$machine
    tar -xzOf "$tarball.tar.gz" "$tarball/README" | sed -n 1p |
        grep -q "^XYLOQ compatibility probe $version for Linux on $machine\$" ||
        fail "$tarball.tar.gz's README does not start with the version $version and $machine"
done

# SHA256SUMS lists every other file but its signature, and each one's checksum holds.
listed=$(sed 's/^[0-9a-f]\{64\}  //' SHA256SUMS)
[ "$listed" = "$(grep -vx -e SHA256SUMS -e SHA256SUMS.asc <<<"$files")" ] ||
    fail "SHA256SUMS lists:"$'\n'"$listed"
sha256sum --check --strict --quiet SHA256SUMS || fail "sha256sum -c SHA256SUMS"

# Each PackageFileName of the SPDX document, a download or a file in one (ARCHIVE_FOLDER/FILE),
# with the checksum that follows it.
spdx=xyloq-probe-$version.spdx
mkdir "$scratch/unpacked"
unzip -q "$windows.zip" -d "$scratch/unpacked"
tar -xzf "$linux.tar.gz" -C "$scratch/unpacked"
tar -xzf "$linux_arm.tar.gz" -C "$scratch/unpacked"
named=0
while read -r file hash; do
    named=$((named + 1))
    if [[ $file == */* ]]; then
        path=$scratch/unpacked/$file
    else
        path=$release/$file
    fi
    [ -f "$path" ] || { fail "$spdx names $file, which the release lacks"; continue; }
    actual=$(sha256sum <"$path" | cut -d' ' -f1)
    [ "$actual" = "$hash" ] || fail "$spdx: $file has SHA-256 $actual, not $hash"
done < <(awk '/^PackageFileName: / { file = $2 }
    /^PackageChecksum: SHA256: / { print file, $3; file = "" }' "$spdx")
echo "$spdx: $named checksums"
# Every download is named, and every bundled component with its versions.
while read -r file; do
    grep -qx "PackageFileName: $file" "$spdx" || fail "$spdx does not name $file"
done < <(grep -vx -e SHA256SUMS -e SHA256SUMS.asc -e "$spdx" <<<"$files")
for folder in "$windows" "$linux" "$linux_arm"; do
    for name in "OpenXR loader" jsoncpp; do
        count=$(awk -v folder="$folder" -v name="$name" '/^PackageName: / { n = substr($0, 14) }
            /^PackageFileName: / && n == name && index($2, folder "/") == 1 { c++ }
            END { print c + 0 }' "$spdx")
        [ "$count" -eq 1 ] || fail "$spdx names $name in $folder $count times"
    done
done
# Each component bundled in the three archives has a version, and names the Debian source package
# and version it came from.
components=$(awk '/^SPDXID: SPDXRef-(windows|linux)-/ { id = $2 }
    /^PackageVersion: / && id { version = $2 }
    /^PackageComment: / && id { print id, version, $0; id = "" }' "$spdx")
for id in windows-openxr-loader windows-jsoncpp windows-gcc-runtime windows-winpthread \
    linux-openxr-loader linux-jsoncpp linux-gcc-runtime linux-aarch64-openxr-loader \
    linux-aarch64-jsoncpp linux-aarch64-gcc-runtime; do
    grep -Eq "^SPDXRef-$id [0-9][^ ]* .*Debian's source package [a-z0-9.+-]+ [0-9][^ ,;]*" \
        <<<"$components" || fail "$spdx lacks $id, its version or its Debian source package"
done
exit $failed
