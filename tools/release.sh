#!/usr/bin/env bash
# Writes every download of one release into OUTPUT_DIR (default: dist/ in the clone) and prints
# that folder's path on its last line:
#   xyloq-probe-<version>.tar.gz               the source, `git archive` of the commit checked out
#   xyloq-probe_<version>.dsc, _<version>.tar.xz, _<version>_<arch>.deb, -dbgsym_..., .buildinfo
#   and .changes                               the Debian packages for amd64, arm64 and armhf,
#                                              tools/package.sh (with --arch for arm64, armhf)
#   xyloq-probe-<version>-win64.zip            the Windows download, tools/package-windows.sh
#   xyloq-probe-<version>-linux-x86_64.tar.gz  the portable Linux downloads, tools/package-linux.sh
#   xyloq-probe-<version>-linux-aarch64.tar.gz
#   xyloq-probe-<version>-win64.buildinfo, -linux-x86_64.buildinfo, -linux-aarch64.buildinfo
#                                              the records of what built the zip and the tarballs
#   xyloq-probe-<version>.spdx                 the bill of materials (SPDX 2.3, tag-value)
#   SHA256SUMS                                 the SHA-256 of every other file, for sha256sum -c
#   SHA256SUMS.asc                             its signature, with --sign
# <version> is debian/changelog's, the one place that names it. The folder holds that release and
# nothing else: a release written there before goes, as its SHA256SUMS lists it; a folder with
# other files is refused.
#
# Every download is built in a Debian 12 root made from Debian's packages, whatever the machine
# runs (tools/release-root.sh, tools/build-release.sh): the machine needs only mmdebstrap, dpkg-dev
# and root, or sudo. Reproducible: a clone of the commit, or the source tarball unpacked, wherever
# it lies and whoever builds it, on any number of processors, gives the same folder, byte for byte,
# where the root holds the packages that the records name (tools/verify-release.sh checks a
# release so). The downloads other than the source tarball are built from the tree as it stands,
# uncommitted edits included; the script says so when there are any.
# XYLOQ_BUILD_LOG=FILE keeps the log of the amd64 package's build in FILE, for blhc.
#   --source TARBALL  the release's source tarball, from which this tree was unpacked, goes into
#                     the folder as it is; needed where the tree is no git clone
#   --sign KEY        signs SHA256SUMS with gpg: SHA256SUMS.asc, an OpenPGP detached signature,
#                     ASCII-armoured, made with KEY, a secret key of the caller's keyring (its
#                     fingerprint, ID or user ID) or a file that holds one; without it, SHA256SUMS
#                     is not signed and the script says so
# Usage: tools/release.sh [--source TARBALL] [--sign KEY] [OUTPUT_DIR]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

given_source= sign_key=
while [ $# -ge 2 ]; do
    case $1 in
    --source) given_source=$(realpath "$2") ;;
    --sign) sign_key=$2 ;;
    *) break ;;
    esac
    shift 2
done
if [ -z "$given_source" ] && [ ! -e "$project_root/.git" ]; then
    echo "tools/release.sh: no git clone here; give the source tarball with --source" >&2
    exit 2
fi
install_packages dpkg-dev mmdebstrap
[ -n "$given_source" ] || install_packages git
[ -z "$sign_key" ] || install_packages gpg
tools=$project_root/tools
mkdir -p "${1:-$project_root/dist}"
output_dir=$(cd "${1:-$project_root/dist}" && pwd)

if [ -f "$output_dir/SHA256SUMS" ]; then
    while read -r _ file; do
        rm -f -- "$output_dir/$(basename "$file")"
    done <"$output_dir/SHA256SUMS"
    rm -f "$output_dir/SHA256SUMS" "$output_dir/SHA256SUMS.asc"
fi
if [ -n "$(ls -A "$output_dir")" ]; then
    echo "$output_dir holds files of no release: give tools/release.sh an empty folder" >&2
    exit 1
fi
if [ -z "$given_source" ] &&
    [ -n "$(git -C "$project_root" status --porcelain --untracked-files=no)" ]; then
    echo "Uncommitted changes: the source tarball is the last commit's, the other downloads" \
        "include them" >&2
fi

# The signing key, found before the builds: gpg's own keyring, or a scratch one that holds the
# key file's key alone.
gpg=(gpg --quiet)
if [ -n "$sign_key" ] && [ -f "$sign_key" ]; then
    keyring=$(mktemp -d)
    trap 'gpgconf --homedir "$keyring" --kill gpg-agent; rm -rf "$keyring"' EXIT
    gpg+=(--homedir "$keyring" --batch)
    "${gpg[@]}" --import "$sign_key"
    key_file=$sign_key
    sign_key=$("${gpg[@]}" --list-secret-keys --with-colons |
        awk -F: '$1 == "fpr" { print $10; exit }')
    [ -n "$sign_key" ] || {
        echo "tools/release.sh: $key_file holds no secret key to sign with" >&2
        exit 2
    }
elif [ -n "$sign_key" ] && ! "${gpg[@]}" --list-secret-keys "$sign_key" >/dev/null 2>&1; then
    echo "tools/release.sh: no secret key $sign_key in gpg's keyring to sign with" >&2
    exit 2
fi

# Every download is built in the Debian 12 root, in a build folder of its own.
build_dir=$project_root/build/release-root
mkdir -p "$build_dir"
rm -rf "$build_dir/release" "$build_dir/source.tar.gz"
mkdir "$build_dir/release"
[ -z "$given_source" ] || cp "$given_source" "$build_dir/source.tar.gz"
"$tools/release-root.sh" "$build_dir" "${DEB_BUILD_OPTIONS:-}" "${XYLOQ_LOADER_SOURCES:-}" \
    "${XYLOQ_DEBIAN_MIRROR:-}"
cp "$build_dir/release/"* "$output_dir/"
[ -z "${XYLOQ_BUILD_LOG:-}" ] || cp "$build_dir/package-build.log" "$XYLOQ_BUILD_LOG"
if [ -n "$sign_key" ]; then
    "${gpg[@]}" --armor --local-user "$sign_key" --detach-sign \
        --output "$output_dir/SHA256SUMS.asc" "$output_dir/SHA256SUMS"
else
    echo "SHA256SUMS is not signed: tools/release.sh --sign KEY signs it" >&2
fi
echo "$output_dir"
