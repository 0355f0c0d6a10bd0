#!/usr/bin/env bash
# Checks a release by building it again: run in the release's source tarball, unpacked (no git and
# no clone needed; a clone of the release's commit does as well), it rebuilds every download of
# the release folder RELEASE_DIR with tools/release.sh, OpenXR loaders included, and compares the
# folder with the rebuild, file by file: every file that either holds or that RELEASE_DIR's
# SHA256SUMS lists. A file is "same" only when the folder holds it and its bytes are the
# rebuild's; one that the folder lacks, one that the rebuild does not make and one whose bytes
# differ are "different". Prints a line per file, SHA256SUMS last, and for each difference what
# diffoscope finds, when it is installed.
#
# Before it builds, it reads the release's records of its builds (every .buildinfo file, dpkg's
# and those of the zip and the tarballs) and compares each package's version with the Debian 12
# root that rebuilds it (made first, from Debian's packages: tools/release-root.sh), naming each
# difference: "the release was built with PACKAGE VERSION; here it is OTHER". The OpenXR loaders
# are built from the source packages at the versions that the records name.
#
# Exits 0 when every file is the same and every recorded version is the root's; 1 when a file
# differs and the versions are the same; 3 when a version differs (whatever the bytes: the
# environments differ, and the last line says so); 2 for a wrong call.
#
# The source tarball is not rebuilt: this tree must hold its files, byte for byte, and nothing
# else but what a build writes. The Debian packages are built with the DEB_BUILD_OPTIONS that the
# release's .buildinfo records, as Debian's rebuilders do. Needs root or sudo, for the root.
#
# SHA256SUMS.asc, the maintainers' signature of SHA256SUMS, is no build's: with --key, it is
# checked first, and a release without it or with a signature that is not good is refused (status
# 1) before anything else; without --key it is left unchecked, and said so.
#   --key FILE     the maintainers' OpenPGP public key (armoured or not) that signed SHA256SUMS
#   --mirror URL   makes the root from the Debian archive at URL (a snapshot archive of Debian of
#                  the release's date holds the versions it was built with), a root of its own,
#                  instead of from the machine's own mirror
#   --rebuilt DIR  compare with the release already rebuilt in DIR instead of building it again
#                  (the records are compared with the root where it is made already)
# Usage: tools/verify-release.sh [--key FILE] [--mirror URL] [--rebuilt DIR] RELEASE_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

usage="usage: tools/verify-release.sh [--key FILE] [--mirror URL] [--rebuilt DIR] RELEASE_DIR \
(a folder with SHA256SUMS)"
rebuilt= key= mirror=
while [ $# -ge 2 ]; do
    case $1 in
    --rebuilt) rebuilt=$(cd "$2" && pwd) ;;
    --key) key=$(realpath "$2") ;;
    --mirror) mirror=$2 ;;
    *) break ;;
    esac
    shift 2
done
[ $# -eq 1 ] && [ -f "$1/SHA256SUMS" ] || { echo "$usage" >&2; exit 2; }
[ -z "$key" ] || [ -f "$key" ] || { echo "tools/verify-release.sh: no key file $key" >&2; exit 2; }
release_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Checks RELEASED's SHA256SUMS.asc against its SHA256SUMS with the key in KEY_FILE alone.
# Usage: check_signature RELEASED KEY_FILE
check_signature() {
    local signature=$1/SHA256SUMS.asc keyring=$scratch/keyring.gpg
    [ -f "$signature" ] || {
        echo "refused: $1 holds no SHA256SUMS.asc, the signature of SHA256SUMS" >&2
        return 1
    }
    # gpgv reads a keyring of keys as gpg --export writes them: unarmoured.
    if grep -q -- '-----BEGIN PGP PUBLIC KEY BLOCK-----' "$2"; then
        gpg --dearmor <"$2" >"$keyring"
    else
        cp "$2" "$keyring"
    fi
    if ! gpgv --keyring "$keyring" "$signature" "$1/SHA256SUMS" 2>"$scratch/gpgv.log"; then
        cat "$scratch/gpgv.log" >&2
        echo "refused: SHA256SUMS.asc is no good signature of SHA256SUMS by the key in $2" >&2
        return 1
    fi
    echo "signed     SHA256SUMS.asc: a good signature of SHA256SUMS by the key in $2"
}

# Every name in the folder RELEASED, in the folder REBUILT or on a line of RELEASED's SHA256SUMS,
# once each, SHA256SUMS last.
# Usage: release_files RELEASED REBUILT
release_files() {
    {
        find "$1" "$2" -mindepth 1 -maxdepth 1 -printf '%f\n'
        sed -n 's/^[0-9a-fA-F]* [ *]//p' "$1/SHA256SUMS"
    } | grep -vx -e SHA256SUMS -e SHA256SUMS.asc | LC_ALL=C sort -u
    echo SHA256SUMS
}

# Compares the release in RELEASED with the one in REBUILT, a line per file; fails when any differs.
# Usage: compare_releases RELEASED REBUILT
compare_releases() {
    local released=$1 rebuilt=$2 status=0 file
    while IFS= read -r file; do
        if [ -f "$released/$file" ] && [ -f "$rebuilt/$file" ] &&
            cmp -s "$released/$file" "$rebuilt/$file"; then
            echo "same       $file"
            continue
        fi
        echo "different  $file"
        status=1
        if [ ! -e "$released/$file" ]; then
            echo "    not in $released" >&2
        elif [ ! -e "$rebuilt/$file" ]; then
            echo "    not in the release that its source builds" >&2
        elif command -v diffoscope >/dev/null; then
            diffoscope --text - "$released/$file" "$rebuilt/$file" </dev/null | head -n 200 || true
        fi
    done < <(release_files "$released" "$rebuilt")
    return "$status"
}

# Compares the versions that each record of RELEASED names with those of the root ROOT, a line for
# each that differs; fails when any does.
# Usage: compare_environments RELEASED ROOT
compare_environments() {
    local records=("$1"/*.buildinfo)
    [ -e "${records[0]}" ] || {
        echo "$1 holds no record of its builds (.buildinfo)" >&2
        return 1
    }
    python3 "$project_root/tools/build_records.py" compare --admindir "$2/var/lib/dpkg" \
        "${records[@]}"
}

# The verdict: status 0, 1 or 3, as the header says.
# Usage: verdict FILES_STATUS ENVIRONMENT_STATUS
verdict() {
    if [ "$2" -ne 0 ]; then
        if [ "$1" -ne 0 ]; then
            echo "different: the release was built with other versions of the packages named" \
                "above than this root holds: the environments differ, and so may the bytes"
        else
            echo "same bytes, though the release was built with other versions of the packages" \
                "named above than this root holds"
        fi
        return 3
    fi
    return "$1"
}

[ -z "$mirror" ] || export XYLOQ_DEBIAN_MIRROR=$mirror
if [ -n "$key" ]; then
    install_packages gpgv gpg
    check_signature "$release_dir" "$key" || exit 1
elif [ -f "$release_dir/SHA256SUMS.asc" ]; then
    echo "unchecked  SHA256SUMS.asc: give the maintainers' key with --key FILE to check it"
fi
if [ -n "$rebuilt" ]; then
    environment_status=0 files_status=0
    root=$(cross_root arm64)
    if [ -f "$root/var/lib/dpkg/status" ]; then
        compare_environments "$release_dir" "$root" || environment_status=$?
    else
        echo "no Debian 12 root in $root yet: the records are not compared" >&2
    fi
    compare_releases "$release_dir" "$rebuilt" || files_status=$?
    verdict "$files_status" "$environment_status"
    exit
fi

install_packages dpkg-dev python3
version=$(release_version)
source_tarball=$release_dir/xyloq-probe-$version.tar.gz
[ -f "$source_tarball" ] || {
    echo "$release_dir holds no xyloq-probe-$version.tar.gz: this tree is not its source" >&2
    exit 2
}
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

# The root that rebuilds it, against what the release's records name.
root=$("$project_root/tools/release-root.sh" --root-only "$mirror" | tail -n 1)
environment_status=0 files_status=0
compare_environments "$release_dir" "$root" || environment_status=$?

recorded_build_options=$(sed -n 's/^ DEB_BUILD_OPTIONS="\(.*\)"$/\1/p' \
    "$release_dir/xyloq-probe_${version}_amd64.buildinfo")
loader_sources=$(python3 "$project_root/tools/build_records.py" sources \
    "$release_dir"/xyloq-probe-"$version"-*.buildinfo | LC_ALL=C sort -u | tr '\n' ' ')
echo "Rebuilding the release of $version (a few minutes, more where the loaders are built anew)" >&2
DEB_BUILD_OPTIONS=$recorded_build_options XYLOQ_LOADER_SOURCES=$loader_sources \
    "$project_root/tools/release.sh" --source "$source_tarball" "$scratch/rebuilt" >/dev/null
compare_releases "$release_dir" "$scratch/rebuilt" || files_status=$?
verdict "$files_status" "$environment_status"
