#!/usr/bin/env bash
# The user's check of a release, tools/verify-release.sh, refuses a release that is not the one its
# source builds, file by file. Copies of the release in RELEASE_DIR, doctored as a broken download
# or a forger would leave them, are each compared with RELEASE_DIR itself, which
# release.reproducible shows to be what the source rebuilds (--rebuilt: no build again): every doctored file must be
# called "different", every other file "same", one line each, and the status must be 1; the
# untouched copy must be "same" throughout, with status 0. A record of a build (a .buildinfo
# file) that names a version of a package that the Debian 12 root does not hold must have that
# package named with the recorded version, and the status must be 3: the environments differ.
# Usage: check_doctored_release.sh RELEASE_DIR PROJECT_ROOT
set -euo pipefail
release=$(cd "$1" && pwd)
verify=$2/tools/verify-release.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

one() { (cd "$release" && compgen -G "$1") | head -n 1; }
deb=$(one 'xyloq-probe_*_amd64.deb')
armhf=$(one 'xyloq-probe_*_armhf.deb')
zip=$(one 'xyloq-probe-*-win64.zip')
portable=$(one 'xyloq-probe-*-linux-x86_64.tar.gz')
buildinfo=$(one 'xyloq-probe_*_amd64.buildinfo')
zip_record=$(one 'xyloq-probe-*-win64.buildinfo')
portable_record=$(one 'xyloq-probe-*-linux-x86_64.buildinfo')

# What the doctors do to the copy in $copy. SHA256SUMS lines: 64 hex digits, a blank, a blank or
# '*', the name.
add_byte() { printf 'x' >>"$copy/$1"; }
relist() {
    local sum
    sum=$(sha256sum <"$copy/$1" | cut -d' ' -f1)
    awk -v name="$1" -v sum="$sum" \
        'substr($0, 67) == name { print sum substr($0, 65); next } { print }' \
        "$copy/SHA256SUMS" >"$copy/SHA256SUMS.new"
    mv "$copy/SHA256SUMS.new" "$copy/SHA256SUMS"
}
unlist() {
    awk -v name="$1" 'substr($0, 67) != name' "$copy/SHA256SUMS" >"$copy/SHA256SUMS.new"
    mv "$copy/SHA256SUMS.new" "$copy/SHA256SUMS"
}
# Gives PACKAGE in RECORD's Installed-Build-Depends another version, which no root holds.
doctor_version() {
    sed -i "s/^ \($2\) (= \([^)]*\))/ \1 (= \2+doctored1)/" "$copy/$1"
    grep -q "^ $2 (= .*+doctored1)" "$copy/$1" || echo "$1 names no $2 to doctor" >&2
}
add_file() {
    echo 'echo installed' >"$copy/$1"
    [ "${2:-}" != --listed ] || (cd "$copy" && sha256sum "$1" >>SHA256SUMS)
}


# name | what is done to the copy | the files that must be called different | the packages that
# must be named with a version that the root does not hold
cases=(
    "untouched||"
    "a byte added to a download|add_byte $deb|$deb"
    "a byte added, its line changed to match|add_byte $zip; relist $zip|$zip SHA256SUMS"
    "its line removed, the file changed|unlist $portable; add_byte $portable|$portable SHA256SUMS"
    "a file added, with a line and without|add_file install.sh --listed; add_file README.txt|install.sh README.txt SHA256SUMS"
    "a file removed|rm \"\$copy/$armhf\"|$armhf"
    "a version in dpkg's record|doctor_version $buildinfo cmake|$buildinfo|cmake"
    "a version in the zip's record, its line changed to match|doctor_version $zip_record g++-mingw-w64-x86-64-posix; relist $zip_record|$zip_record SHA256SUMS|g++-mingw-w64-x86-64-posix"
    "another field of a tarball's record|sed -i 's/^Build-Date: .*/Build-Date: Mon, 14 Dec 2026 12:00:00 +0000/' \"\$copy/$portable_record\"|$portable_record"
    "a record removed|rm \"\$copy/$zip_record\"|$zip_record"
)

failed=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name doctor different named <<<"$entry"
    copy=$scratch/copy
    rm -rf "$copy"
    cp -r "$release" "$copy"
    eval "$doctor"
    status=0
    "$verify" --rebuilt "$release" "$copy" >"$scratch/out" 2>"$scratch/err" || status=$?
    # One line per file of the release, of the copy and of its SHA256SUMS.
    {
        find "$release" "$copy" -mindepth 1 -maxdepth 1 -printf '%f\n'
        sed -n 's/^[0-9a-f]* [ *]//p' "$copy/SHA256SUMS"
    } | grep -vx SHA256SUMS.asc | LC_ALL=C sort -u | while IFS= read -r file; do
        if [[ " $different " == *" $file "* ]]; then
            printf '%-10s %s\n' different "$file"
        else
            printf '%-10s %s\n' same "$file"
        fi
    done >"$scratch/expected"
    grep -E '^(same|different) +[^ ]+$' "$scratch/out" | LC_ALL=C sort -k2 >"$scratch/verdicts" || true
    LC_ALL=C sort -k2 "$scratch/expected" -o "$scratch/expected"
    if ! diff -u "$scratch/expected" "$scratch/verdicts" >"$scratch/diff"; then
        echo "FAIL  $name: the files' verdicts (- expected, + given)" >&2
        cat "$scratch/diff" "$scratch/err" >&2
        failed=1
    elif [ -n "$named" ] && [ "$status" -ne 3 ]; then
        echo "FAIL  $name: status $status, not 3, with versions that the root does not hold" >&2
        failed=1
    elif [ -n "$different" ] && [ -z "$named" ] && [ "$status" -ne 1 ]; then
        echo "FAIL  $name: status $status, not 1" >&2
        cat "$scratch/err" >&2
        failed=1
    elif [ -z "$different" ] && [ "$status" -ne 0 ]; then
        echo "FAIL  $name: status $status" >&2
        cat "$scratch/err" >&2
        failed=1
    elif [ -n "$named" ] &&
        ! grep -q "the release was built with $named [^ ]*+doctored1; here it is" "$scratch/out"; then
        echo "FAIL  $name: $named, at the version its record names, is not named" >&2
        cat "$scratch/out" >&2
        failed=1
    else
        echo "ok    $name: status $status"
    fi
done
exit "$failed"
